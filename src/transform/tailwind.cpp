/*
 * Turns the Tailwind directives of a style sheet into plain CSS from a fixed table of utilities.
 * The project's configuration, or the src directory when there is none, decides which content
 * files are searched for possible class names. The search is a loose text scan, and the table
 * alone decides which of the found names produce a rule. In the sheet, layer blocks are first
 * moved behind their directives, then the directives are replaced by the base, component and
 * utility texts, and last the apply statements are resolved from the same table. The first two
 * steps must keep that order, because moving a block needs its directive still in place.
 */
#include "transform/tailwind.hpp"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <set>

#include "json/json.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "transform/project_files.hpp"
#include "transform/style_text.hpp"

namespace vornel::transform {

namespace stdfs = std::filesystem;

// Stands in for "@tailwind base". The first rule gives each element a solid border of width 0, and
// the border width utilities rely on it: "border" sets only a width of 1px, which would show
// nothing with the CSS initial style of none.
const std::string_view kTailwindPreflight =
    "*, ::before, ::after { box-sizing: border-box; border: 0 solid; }\n"
    "html { -webkit-text-size-adjust: 100%; line-height: 1.5; }\n"
    "body { margin: 0; font-family: inherit; }\n"
    "hr { border-top-width: 1px; }\n"
    "h1, h2, h3, h4, h5, h6 { font-size: inherit; font-weight: inherit; }\n"
    "a { color: inherit; text-decoration: inherit; }\n"
    "b, strong { font-weight: bolder; }\n"
    "code, kbd, samp, pre { font-family: monospace; }\n"
    "img, svg, video, canvas, audio, iframe, embed, object { display: block; vertical-align: middle; }\n"
    "button, input, optgroup, select, textarea { font-family: inherit; font-size: 100%; margin: 0; }\n"
    "button, select { text-transform: none; }\n"
    "table { border-collapse: collapse; }\n";

// Stands in for "@tailwind components". The media queries have to stay in rising order, since they
// are equally specific and the last match wins. At a width of 800px both the 640px and the 768px
// query apply, and the later one sets max-width to 768px.
const std::string_view kTailwindComponents =
    ".container { width: 100%; margin-left: auto; margin-right: auto; }\n"
    "@media (min-width: 640px) { .container { max-width: 640px; } }\n"
    "@media (min-width: 768px) { .container { max-width: 768px; } }\n"
    "@media (min-width: 1024px) { .container { max-width: 1024px; } }\n"
    "@media (min-width: 1280px) { .container { max-width: 1280px; } }\n"
    "@media (min-width: 1536px) { .container { max-width: 1536px; } }\n";

namespace {

// The order of the entries is the order of the rules in the output, so of two equally specific
// utilities the later entry wins: "px-2" after "p-4" changes the left and right padding only.
// Names have to be unique, because the lookup returns the first match while the CSS output would
// write both. A value may hold a nested rule such as "& > * + * { ... }", which relies on CSS
// nesting once it stands inside a class block. More initializers than the array size do not
// compile; fewer leave empty entries at the end.
constexpr std::array<TailwindUtility, 365> kUtilities{{
    {"flex", "display: flex;"},
    {"inline-flex", "display: inline-flex;"},
    {"block", "display: block;"},
    {"inline-block", "display: inline-block;"},
    {"grid", "display: grid;"},
    {"hidden", "display: none;"},
    {"items-center", "align-items: center;"},
    {"items-start", "align-items: flex-start;"},
    {"items-end", "align-items: flex-end;"},
    {"justify-center", "justify-content: center;"},
    {"justify-between", "justify-content: space-between;"},
    {"justify-start", "justify-content: flex-start;"},
    {"justify-end", "justify-content: flex-end;"},
    {"flex-col", "flex-direction: column;"},
    {"flex-row", "flex-direction: row;"},
    {"flex-wrap", "flex-wrap: wrap;"},
    {"flex-1", "flex: 1 1 0%;"},
    {"flex-auto", "flex: 1 1 auto;"},
    {"flex-none", "flex: none;"},
    {"flex-grow", "flex-grow: 1;"},
    {"flex-shrink", "flex-shrink: 1;"},
    {"flex-shrink-0", "flex-shrink: 0;"},
    {"order-1", "order: 1;"},
    {"order-2", "order: 2;"},
    {"w-full", "width: 100%;"},
    {"w-auto", "width: auto;"},
    {"w-1/2", "width: 50%;"},
    {"w-1/3", "width: 33.333%;"},
    {"w-2/3", "width: 66.666%;"},
    {"w-1/4", "width: 25%;"},
    {"w-3/4", "width: 75%;"},
    {"h-full", "height: 100%;"},
    {"h-auto", "height: auto;"},
    {"h-screen", "height: 100vh;"},
    {"min-h-screen", "min-height: 100vh;"},
    {"min-h-0", "min-height: 0;"},
    {"min-h-full", "min-height: 100%;"},
    {"min-w-0", "min-width: 0;"},
    {"min-w-full", "min-width: 100%;"},
    {"max-w-sm", "max-width: 24rem;"},
    {"max-w-md", "max-width: 28rem;"},
    {"max-w-lg", "max-width: 32rem;"},
    {"max-w-xl", "max-width: 36rem;"},
    {"max-w-2xl", "max-width: 42rem;"},
    {"max-w-3xl", "max-width: 48rem;"},
    {"max-w-4xl", "max-width: 56rem;"},
    {"max-w-5xl", "max-width: 64rem;"},
    {"max-w-6xl", "max-width: 72rem;"},
    {"max-w-7xl", "max-width: 80rem;"},
    {"max-w-none", "max-width: none;"},
    {"max-w-full", "max-width: 100%;"},
    {"text-center", "text-align: center;"},
    {"text-left", "text-align: left;"},
    {"text-right", "text-align: right;"},
    {"font-bold", "font-weight: 700;"},
    {"font-semibold", "font-weight: 600;"},
    {"font-medium", "font-weight: 500;"},
    {"font-normal", "font-weight: 400;"},
    {"font-light", "font-weight: 300;"},
    {"font-extrabold", "font-weight: 800;"},
    {"font-black", "font-weight: 900;"},
    {"text-xs", "font-size: 0.75rem;"},
    {"text-sm", "font-size: 0.875rem;"},
    {"text-base", "font-size: 1rem;"},
    {"text-lg", "font-size: 1.125rem;"},
    {"text-xl", "font-size: 1.25rem;"},
    {"text-2xl", "font-size: 1.5rem;"},
    {"text-3xl", "font-size: 1.875rem;"},
    {"text-4xl", "font-size: 2.25rem;"},
    {"text-5xl", "font-size: 3rem;"},
    {"text-6xl", "font-size: 3.75rem;"},
    {"rounded", "border-radius: 0.25rem;"},
    {"rounded-md", "border-radius: 0.375rem;"},
    {"rounded-lg", "border-radius: 0.5rem;"},
    {"rounded-xl", "border-radius: 0.75rem;"},
    {"rounded-full", "border-radius: 9999px;"},
    {"rounded-sm", "border-radius: 0.125rem;"},
    {"p-0", "padding: 0;"},
    {"p-1", "padding: 0.25rem;"},
    {"p-2", "padding: 0.5rem;"},
    {"p-3", "padding: 0.75rem;"},
    {"p-4", "padding: 1rem;"},
    {"p-6", "padding: 1.5rem;"},
    {"p-8", "padding: 2rem;"},
    {"px-1", "padding-left: 0.25rem; padding-right: 0.25rem;"},
    {"px-2", "padding-left: 0.5rem; padding-right: 0.5rem;"},
    {"px-3", "padding-left: 0.75rem; padding-right: 0.75rem;"},
    {"px-4", "padding-left: 1rem; padding-right: 1rem;"},
    {"px-6", "padding-left: 1.5rem; padding-right: 1.5rem;"},
    {"px-8", "padding-left: 2rem; padding-right: 2rem;"},
    {"py-1", "padding-top: 0.25rem; padding-bottom: 0.25rem;"},
    {"py-2", "padding-top: 0.5rem; padding-bottom: 0.5rem;"},
    {"py-3", "padding-top: 0.75rem; padding-bottom: 0.75rem;"},
    {"py-4", "padding-top: 1rem; padding-bottom: 1rem;"},
    {"py-6", "padding-top: 1.5rem; padding-bottom: 1.5rem;"},
    {"py-8", "padding-top: 2rem; padding-bottom: 2rem;"},
    {"m-0", "margin: 0;"},
    {"m-1", "margin: 0.25rem;"},
    {"m-2", "margin: 0.5rem;"},
    {"m-4", "margin: 1rem;"},
    {"m-auto", "margin: auto;"},
    {"mx-auto", "margin-left: auto; margin-right: auto;"},
    {"mt-0", "margin-top: 0;"},
    {"mt-1", "margin-top: 0.25rem;"},
    {"mt-2", "margin-top: 0.5rem;"},
    {"mt-4", "margin-top: 1rem;"},
    {"mt-8", "margin-top: 2rem;"},
    {"mb-0", "margin-bottom: 0;"},
    {"mb-1", "margin-bottom: 0.25rem;"},
    {"mb-2", "margin-bottom: 0.5rem;"},
    {"mb-4", "margin-bottom: 1rem;"},
    {"mb-8", "margin-bottom: 2rem;"},
    {"ml-1", "margin-left: 0.25rem;"},
    {"ml-2", "margin-left: 0.5rem;"},
    {"ml-4", "margin-left: 1rem;"},
    {"mr-1", "margin-right: 0.25rem;"},
    {"mr-2", "margin-right: 0.5rem;"},
    {"mr-4", "margin-right: 1rem;"},
    {"gap-1", "gap: 0.25rem;"},
    {"gap-2", "gap: 0.5rem;"},
    {"gap-3", "gap: 0.75rem;"},
    {"gap-4", "gap: 1rem;"},
    {"gap-6", "gap: 1.5rem;"},
    {"gap-8", "gap: 2rem;"},
    {"bg-white", "background-color: #fff;"},
    {"bg-black", "background-color: #000;"},
    {"bg-transparent", "background-color: transparent;"},
    {"bg-gray-50", "background-color: #f9fafb;"},
    {"bg-gray-100", "background-color: #f3f4f6;"},
    {"bg-gray-200", "background-color: #e5e7eb;"},
    {"bg-gray-300", "background-color: #d1d5db;"},
    {"bg-gray-400", "background-color: #9ca3af;"},
    {"bg-gray-500", "background-color: #6b7280;"},
    {"bg-gray-600", "background-color: #4b5563;"},
    {"bg-gray-700", "background-color: #374151;"},
    {"bg-gray-800", "background-color: #1f2937;"},
    {"bg-gray-900", "background-color: #111827;"},
    {"bg-red-500", "background-color: #ef4444;"},
    {"bg-red-600", "background-color: #dc2626;"},
    {"bg-blue-500", "background-color: #3b82f6;"},
    {"bg-blue-600", "background-color: #2563eb;"},
    {"bg-green-500", "background-color: #22c55e;"},
    {"bg-green-600", "background-color: #16a34a;"},
    {"bg-yellow-400", "background-color: #facc15;"},
    {"bg-yellow-500", "background-color: #eab308;"},
    {"bg-indigo-500", "background-color: #6366f1;"},
    {"bg-indigo-600", "background-color: #4f46e5;"},
    {"bg-purple-500", "background-color: #a855f7;"},
    {"bg-purple-600", "background-color: #9333ea;"},
    {"bg-pink-500", "background-color: #ec4899;"},
    {"bg-pink-600", "background-color: #db2777;"},
    {"text-white", "color: #fff;"},
    {"text-black", "color: #000;"},
    {"text-transparent", "color: transparent;"},
    {"text-gray-300", "color: #d1d5db;"},
    {"text-gray-400", "color: #9ca3af;"},
    {"text-gray-500", "color: #6b7280;"},
    {"text-gray-600", "color: #4b5563;"},
    {"text-gray-700", "color: #374151;"},
    {"text-gray-800", "color: #1f2937;"},
    {"text-gray-900", "color: #111827;"},
    {"text-red-500", "color: #ef4444;"},
    {"text-red-600", "color: #dc2626;"},
    {"text-blue-500", "color: #3b82f6;"},
    {"text-blue-600", "color: #2563eb;"},
    {"text-green-500", "color: #22c55e;"},
    {"text-green-600", "color: #16a34a;"},
    {"text-yellow-500", "color: #eab308;"},
    {"text-indigo-500", "color: #6366f1;"},
    {"text-purple-500", "color: #a855f7;"},
    {"text-pink-500", "color: #ec4899;"},
    {"border-gray-200", "border-color: #e5e7eb;"},
    {"border-gray-300", "border-color: #d1d5db;"},
    {"border-gray-400", "border-color: #9ca3af;"},
    {"border-gray-500", "border-color: #6b7280;"},
    {"border-red-500", "border-color: #ef4444;"},
    {"border-blue-500", "border-color: #3b82f6;"},
    {"border-green-500", "border-color: #22c55e;"},
    {"border", "border-width: 1px;"},
    {"border-0", "border-width: 0;"},
    {"border-2", "border-width: 2px;"},
    {"border-t", "border-top-width: 1px;"},
    {"border-b", "border-bottom-width: 1px;"},
    {"border-l", "border-left-width: 1px;"},
    {"border-r", "border-right-width: 1px;"},
    {"border-solid", "border-style: solid;"},
    {"border-dashed", "border-style: dashed;"},
    {"border-dotted", "border-style: dotted;"},
    {"border-none", "border-style: none;"},
    {"overflow-hidden", "overflow: hidden;"},
    {"overflow-auto", "overflow: auto;"},
    {"overflow-scroll", "overflow: scroll;"},
    {"overflow-x-auto", "overflow-x: auto;"},
    {"overflow-x-hidden", "overflow-x: hidden;"},
    {"overflow-y-auto", "overflow-y: auto;"},
    {"overflow-y-hidden", "overflow-y: hidden;"},
    {"relative", "position: relative;"},
    {"absolute", "position: absolute;"},
    {"fixed", "position: fixed;"},
    {"sticky", "position: sticky;"},
    {"top-0", "top: 0;"},
    {"bottom-0", "bottom: 0;"},
    {"left-0", "left: 0;"},
    {"right-0", "right: 0;"},
    {"inset-0", "top: 0; right: 0; bottom: 0; left: 0;"},
    {"z-0", "z-index: 0;"},
    {"z-10", "z-index: 10;"},
    {"z-20", "z-index: 20;"},
    {"z-30", "z-index: 30;"},
    {"z-40", "z-index: 40;"},
    {"z-50", "z-index: 50;"},
    {"shadow", "box-shadow: 0 1px 3px rgba(0,0,0,0.1);"},
    {"shadow-sm", "box-shadow: 0 1px 2px 0 rgba(0,0,0,0.05);"},
    {"shadow-md", "box-shadow: 0 4px 6px rgba(0,0,0,0.1);"},
    {"shadow-lg", "box-shadow: 0 10px 15px rgba(0,0,0,0.1);"},
    {"shadow-xl", "box-shadow: 0 20px 25px -5px rgba(0,0,0,0.1);"},
    {"shadow-2xl", "box-shadow: 0 25px 50px -12px rgba(0,0,0,0.25);"},
    {"shadow-none", "box-shadow: none;"},
    {"ring", "box-shadow: 0 0 0 3px rgba(59,130,246,0.5);"},
    {"ring-2", "box-shadow: 0 0 0 2px rgba(59,130,246,0.5);"},
    {"transition", "transition: all 0.15s ease;"},
    {"transition-all", "transition: all 0.15s ease;"},
    {"transition-colors", "transition: color, background-color, border-color, fill, stroke;"},
    {"transition-opacity", "transition: opacity;"},
    {"transition-transform", "transition: transform;"},
    {"duration-100", "transition-duration: 100ms;"},
    {"duration-150", "transition-duration: 150ms;"},
    {"duration-200", "transition-duration: 200ms;"},
    {"duration-300", "transition-duration: 300ms;"},
    {"duration-500", "transition-duration: 500ms;"},
    {"duration-700", "transition-duration: 700ms;"},
    {"duration-1000", "transition-duration: 1000ms;"},
    {"ease-linear", "transition-timing-function: linear;"},
    {"ease-in", "transition-timing-function: cubic-bezier(0.4, 0, 1, 1);"},
    {"ease-out", "transition-timing-function: cubic-bezier(0, 0, 0.2, 1);"},
    {"ease-in-out", "transition-timing-function: cubic-bezier(0.4, 0, 0.2, 1);"},
    {"cursor-pointer", "cursor: pointer;"},
    {"cursor-default", "cursor: default;"},
    {"cursor-wait", "cursor: wait;"},
    {"cursor-not-allowed", "cursor: not-allowed;"},
    {"cursor-text", "cursor: text;"},
    {"cursor-move", "cursor: move;"},
    {"opacity-0", "opacity: 0;"},
    {"opacity-25", "opacity: 0.25;"},
    {"opacity-50", "opacity: 0.5;"},
    {"opacity-75", "opacity: 0.75;"},
    {"opacity-100", "opacity: 1;"},
    {"pointer-events-none", "pointer-events: none;"},
    {"pointer-events-auto", "pointer-events: auto;"},
    {"select-none", "user-select: none;"},
    {"select-text", "user-select: text;"},
    {"whitespace-nowrap", "white-space: nowrap;"},
    {"whitespace-pre", "white-space: pre;"},
    {"break-words", "overflow-wrap: break-word;"},
    {"truncate", "overflow: hidden; text-overflow: ellipsis; white-space: nowrap;"},
    {"underline", "text-decoration: underline;"},
    {"line-through", "text-decoration: line-through;"},
    {"no-underline", "text-decoration: none;"},
    {"uppercase", "text-transform: uppercase;"},
    {"lowercase", "text-transform: lowercase;"},
    {"capitalize", "text-transform: capitalize;"},
    {"normal-case", "text-transform: none;"},
    {"italic", "font-style: italic;"},
    {"not-italic", "font-style: normal;"},
    {"font-mono", "font-family: ui-monospace, SFMono-Regular, monospace;"},
    {"font-sans", "font-family: ui-sans-serif, system-ui, sans-serif;"},
    {"font-serif", "font-family: ui-serif, Georgia, serif;"},
    {"antialiased", "-webkit-font-smoothing: antialiased; -moz-osx-font-smoothing: grayscale;"},
    {"leading-none", "line-height: 1;"},
    {"leading-tight", "line-height: 1.25;"},
    {"leading-normal", "line-height: 1.5;"},
    {"leading-loose", "line-height: 2;"},
    {"tracking-tight", "letter-spacing: -0.025em;"},
    {"tracking-normal", "letter-spacing: 0;"},
    {"tracking-wide", "letter-spacing: 0.025em;"},
    {"grid-cols-1", "grid-template-columns: repeat(1, minmax(0, 1fr));"},
    {"grid-cols-2", "grid-template-columns: repeat(2, minmax(0, 1fr));"},
    {"grid-cols-3", "grid-template-columns: repeat(3, minmax(0, 1fr));"},
    {"grid-cols-4", "grid-template-columns: repeat(4, minmax(0, 1fr));"},
    {"grid-cols-5", "grid-template-columns: repeat(5, minmax(0, 1fr));"},
    {"grid-cols-6", "grid-template-columns: repeat(6, minmax(0, 1fr));"},
    {"grid-cols-12", "grid-template-columns: repeat(12, minmax(0, 1fr));"},
    {"col-span-1", "grid-column: span 1 / span 1;"},
    {"col-span-2", "grid-column: span 2 / span 2;"},
    {"col-span-3", "grid-column: span 3 / span 3;"},
    {"outline-none", "outline: 2px solid transparent; outline-offset: 2px;"},
    {"appearance-none", "appearance: none;"},
    {"resize-none", "resize: none;"},
    {"sr-only", "position: absolute; width: 1px; height: 1px; padding: 0; margin: -1px; overflow: hidden; clip: rect(0,0,0,0); white-space: nowrap; border: 0;"},
    {"blur", "filter: blur(4px);"},
    {"blur-sm", "filter: blur(2px);"},
    {"grayscale", "filter: grayscale(100%);"},
    {"invert", "filter: invert(100%);"},
    {"backdrop-blur", "backdrop-filter: blur(4px);"},
    {"backdrop-blur-sm", "backdrop-filter: blur(2px);"},
    {"transform", "transform: translateX(0) translateY(0);"},
    {"translate-x-0", "transform: translateX(0);"},
    {"translate-x-1", "transform: translateX(0.25rem);"},
    {"translate-y-0", "transform: translateY(0);"},
    {"translate-y-1", "transform: translateY(0.25rem);"},
    {"rotate-45", "transform: rotate(45deg);"},
    {"rotate-90", "transform: rotate(90deg);"},
    {"scale-75", "transform: scale(0.75);"},
    {"scale-100", "transform: scale(1);"},
    {"scale-110", "transform: scale(1.1);"},
    {"animate-spin", "animation: spin 1s linear infinite;"},
    {"animate-ping", "animation: ping 1s cubic-bezier(0,0,0.2,1) infinite;"},
    {"animate-pulse", "animation: pulse 2s cubic-bezier(0.4,0,0.6,1) infinite;"},
    {"animate-bounce", "animation: bounce 1s infinite;"},
    {"fill-current", "fill: currentColor;"},
    {"stroke-current", "stroke: currentColor;"},
    {"object-contain", "object-fit: contain;"},
    {"object-cover", "object-fit: cover;"},
    {"float-right", "float: right;"},
    {"float-left", "float: left;"},
    {"float-none", "float: none;"},
    {"clear-both", "clear: both;"},
    {"visible", "visibility: visible;"},
    {"invisible", "visibility: hidden;"},
    {"box-border", "box-sizing: border-box;"},
    {"box-content", "box-sizing: content-box;"},
    {"aspect-square", "aspect-ratio: 1 / 1;"},
    {"aspect-video", "aspect-ratio: 16 / 9;"},
    {"divide-y", "& > * + * { border-top-width: 1px; }"},
    {"divide-x", "& > * + * { border-right-width: 1px; }"},
    {"space-x-1", "& > * + * { margin-left: 0.25rem; }"},
    {"space-x-2", "& > * + * { margin-left: 0.5rem; }"},
    {"space-x-4", "& > * + * { margin-left: 1rem; }"},
    {"space-y-1", "& > * + * { margin-top: 0.25rem; }"},
    {"space-y-2", "& > * + * { margin-top: 0.5rem; }"},
    {"space-y-4", "& > * + * { margin-top: 1rem; }"},
    {"list-none", "list-style-type: none;"},
    {"list-disc", "list-style-type: disc;"},
    {"list-decimal", "list-style-type: decimal;"},
    {"align-baseline", "vertical-align: baseline;"},
    {"align-top", "vertical-align: top;"},
    {"align-middle", "vertical-align: middle;"},
    {"align-bottom", "vertical-align: bottom;"},
    {"table-auto", "table-layout: auto;"},
    {"table-fixed", "table-layout: fixed;"},
    {"bg-none", "background-image: none;"},
    {"bg-cover", "background-size: cover;"},
    {"bg-contain", "background-size: contain;"},
    {"bg-center", "background-position: center;"},
    {"bg-fixed", "background-attachment: fixed;"},
    {"bg-no-repeat", "background-repeat: no-repeat;"},
    {"bg-repeat", "background-repeat: repeat;"},
    {"isolate", "isolation: isolate;"},
    {"will-change-transform", "will-change: transform;"},
    {"will-change-auto", "will-change: auto;"},
    {"scroll-smooth", "scroll-behavior: smooth;"},
    {"scroll-auto", "scroll-behavior: auto;"},
    {"snap-x", "scroll-snap-type: x;"},
    {"snap-y", "scroll-snap-type: y;"},
    {"touch-none", "touch-action: none;"},
    {"touch-pan-x", "touch-action: pan-x;"},
    {"touch-pan-y", "touch-action: pan-y;"},
    {"touch-manipulation", "touch-action: manipulation;"},
    {"print:hidden", "@media print { display: none; }"},
    {"dark:bg-gray-800", "@media (prefers-color-scheme: dark) { background-color: #1f2937; }"},
    {"dark:bg-gray-900", "@media (prefers-color-scheme: dark) { background-color: #111827; }"},
    {"dark:text-white", "@media (prefers-color-scheme: dark) { color: #fff; }"},
    {"dark:text-gray-100", "@media (prefers-color-scheme: dark) { color: #f3f4f6; }"},
    {"motion-safe:animate-spin", "@media (prefers-reduced-motion: no-preference) { animation: spin 1s linear infinite; }"},
    {"motion-reduce:animate-none", "@media (prefers-reduced-motion: reduce) { animation: none; }"},
}};

using DirId = std::pair<dev_t, ino_t>;

// One recursive search through content directories. It holds references only, so the root path and
// the candidate set must outlive it. Using one object for several starting directories shares the
// record of visited ones, so overlapping starts read a tree once.
struct ContentWalk {
  // The limit for followed links; both users of this type pass the result of canonical_root.
  const stdfs::path& root;
  ClassCandidates& candidates;
  // Device and inode together identify a directory, since inode numbers repeat across file
  // systems.
  std::set<DirId> seen;

  // False when the directory was entered before (by any path).
  bool first_visit(const stdfs::path& dir) {
    // stat follows symbolic links, so a link and its target give the same pair. A link that points
    // back to a parent directory is therefore recognised on the second arrival, which ends the
    // recursion.
    struct stat st{};
    // A directory that cannot be queried is reported as already visited, so the walk skips it
    // without an error.
    if (::stat(dir.c_str(), &st) != 0) return false;
    return seen.insert({st.st_dev, st.st_ino}).second;
  }

  // A file whose place inside the root is already known.
  void scan_file(const stdfs::path& file) {
    // A file that cannot be read adds nothing. Files are not recorded as seen, but scanning one
    // twice only offers the same names again.
    if (auto text = fs::read_file(file)) scan_class_candidates(*text, candidates);
  }

  // Marks the directory before reading its entries, so a cycle of links cannot recurse forever.
  // The starting directory itself is not compared with the root here; that is up to the caller, as
  // walk_content_dir does.
  void walk(const stdfs::path& dir) {
    if (!first_visit(dir)) return;
    std::error_code ec;
    stdfs::directory_iterator it(dir, ec), end;
    // An unreadable directory is passed over, and the names gathered elsewhere are kept.
    if (ec) return;
    // The error code form of increment keeps a failing directory read from throwing; the walk of
    // this directory then simply ends.
    for (; it != end; it.increment(ec)) {
      if (ec) return;
      const stdfs::directory_entry& entry = *it;
      const stdfs::path& p = entry.path();
      // When the type of an entry cannot be determined, as with a link to nothing, both type tests
      // below are false and the entry is ignored.
      std::error_code sec;
      // Asked separately because is_directory and is_regular_file look through a link at its
      // target. Only links need the containment test: a real child of a directory inside the root
      // is inside as well.
      const bool link = entry.is_symlink(sec);
      if (entry.is_directory(sec)) {
        const std::string name = p.filename().string();
        // Applies to directories found on the way, not to the one the walk was started with. Files
        // whose names begin with a dot are not excluded here.
        if (name == "node_modules" || name.starts_with('.')) continue;
        if (link && !stays_inside(p, root)) continue;
        walk(p);
      } else if (entry.is_regular_file(sec)) {
        // For a link the extension of the link's own name counts, not that of its target.
        if (!has_content_extension(p.filename().string())) continue;
        if (link && !stays_inside(p, root)) continue;
        scan_file(p);
      }
    }
  }

  static bool has_content_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A dot at position 0 starts a hidden file's name and not an extension, so ".html" is
    // rejected.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    for (std::string_view known : {"js", "ts", "jsx", "tsx", "vue", "html", "astro", "svelte"})
      if (ext == known) return true;
    return false;
  }
};

// Any one of these characters marks the text as a pattern. Square brackets count too, even where
// they belong to a real directory name such as "[id]".
bool has_pattern(std::string_view s) { return s.find_first_of("*?[]{}") != std::string_view::npos; }

// The leading components of a pattern that hold no pattern characters.
stdfs::path pattern_base(const stdfs::path& pattern) {
  stdfs::path out;
  for (const auto& part : pattern) {
    if (has_pattern(part.string())) break;
    out /= part;
  }
  return out;
}

// The quoted strings of a list region: every double-quoted one, then every
// single-quoted one; an opening quote without a partner ends that search.
void quoted_strings(std::string_view region, char quote, std::vector<std::string>& out) {
  // Handles one kind of quote per call and appends, so the caller's order of calls decides the
  // order of the results. An empty pair of quotes yields an empty string.
  std::size_t pos = 0;
  while (true) {
    std::size_t open = region.find(quote, pos);
    if (open == std::string_view::npos) return;
    std::size_t close = region.find(quote, open + 1);
    if (close == std::string_view::npos) return;
    out.emplace_back(region.substr(open + 1, close - open - 1));
    // Continues behind the closing quote. Starting on it would take it as the next opening one,
    // and the list "a", "b" would yield the comma between the entries.
    pos = close + 1;
  }
}

// The content entries of a script configuration, found by text search.
TailwindConfig scan_tailwind_config_text(std::string_view text) {
  // Takes the text between the first "[" after the key and the next "]". Whatever stands between
  // key and bracket is skipped, so a list nested as "content: { files: [...] }" is found too.
  // Without a usable list the result is empty, and collect_class_candidates then falls back to its
  // default pattern.
  TailwindConfig config;
  // Only the first occurrence of each spelling is examined. The second spelling gets its turn when
  // the first is absent or has no complete list after it.
  for (std::string_view key : {"content:", "content :"}) {
    std::size_t at = text.find(key);
    if (at == std::string_view::npos) continue;
    std::size_t open = text.find('[', at + key.size());
    if (open == std::string_view::npos) continue;
    std::size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos) continue;
    std::string_view region = text.substr(open + 1, close - open - 1);
    quoted_strings(region, '"', config.content);
    quoted_strings(region, '\'', config.content);
    // Returns for the first complete list even if it held no quoted strings.
    return config;
  }
  return config;
}

std::optional<std::string> read_root_file(const stdfs::path& root, std::string_view name) {
  return read_project_file(root / name, root);
}

}  // namespace

// The span refers to a constant of static storage, so it stays valid for the whole run of the
// program.
std::span<const TailwindUtility> tailwind_utilities() { return kUtilities; }

// Compares whole names, one entry after another. A variant prefix is not split off:
// "dark:text-white" is found because the table lists it in that form, while "dark:flex" gives
// nullopt.
std::optional<std::string_view> tailwind_utility(std::string_view name) {
  for (const TailwindUtility& u : kUtilities)
    if (u.name == name) return u.declarations;
  return std::nullopt;
}

// Accepts only an object with an array named "content" and ignores items that are not strings. Any
// other shape gives an empty configuration, not a failure, and collect_class_candidates answers
// that with its default pattern.
TailwindConfig read_tailwind_config(const json::Value& value) {
  TailwindConfig config;
  const json::Object* object = value.as_object();
  if (!object) return config;
  const json::Value* content = object->find("content");
  if (!content) return config;
  if (const json::Array* items = content->as_array()) {
    for (const json::Value& item : *items)
      if (const std::string* s = item.as_string()) config.content.push_back(*s);
  }
  return config;
}

// The first file that can be read decides, even if it names no content, and the ones after it are
// not opened. Nullopt means no configuration was found at all, which differs from a configuration
// with an empty content list.
std::optional<TailwindConfig> find_tailwind_config(const stdfs::path& root) {
  for (std::string_view name : {"tailwind.config.js", "tailwind.config.ts", "tailwind.config.mjs",
                                "tailwind.config.cjs", "tailwind.config.json"}) {
    auto text = read_root_file(root, name);
    if (!text) continue;
    // Parsing is tried whatever the extension is. A script such as "module.exports = { ... }" is
    // not JSON and goes on to the text search, as does a .json file that does not parse.
    if (auto value = json::parse(*text)) return read_tailwind_config(*value);
    return scan_tailwind_config_text(*text);
  }
  auto pkg = read_root_file(root, "package.json");
  if (!pkg) return std::nullopt;
  auto value = json::parse(*pkg);
  // A package.json that does not parse counts as having no configuration.
  if (!value || !value->is_object()) return std::nullopt;
  // Looks at the top level only, so a "tailwindcss" entry among the dependencies is not mistaken
  // for a configuration.
  const json::Value* member = value->as_object()->find("tailwindcss");
  if (!member) return std::nullopt;
  return read_tailwind_config(*member);
}

// Candidates as Tailwind's own extractor finds them: every run of the characters a class name can
// hold, wherever it stands (class attributes, string and template literals, clsx calls, object
// keys), with a trailing ":" or "." left off and the parts between full stops as well. Names that
// are no class of the table produce nothing later.
void scan_class_candidates(std::string_view text, ClassCandidates& candidates) {
  // Every other byte separates candidates, among them quotes, spaces, "=" and the bytes of
  // non-ASCII characters. The set has to cover all characters used in the table's names; a utility
  // with a character outside it would never be collected.
  auto class_char = [](unsigned char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
           ch == '_' || ch == ':' || ch == '/' || ch == '.' || ch == '[' || ch == ']';
  };
  // Stores one run in its useful forms. The object key "flex:" is stored as "flex", and
  // "styles.flex" is stored as "styles.flex", "styles" and "flex".
  auto add = [&](std::string_view token) {
    while (!token.empty() && (token.back() == ':' || token.back() == '.')) token.remove_suffix(1);
    while (!token.empty() && token.front() == '.') token.remove_prefix(1);
    // A run of nothing but dots and colons is used up by the trimming.
    if (token.empty()) return;
    candidates.emplace(token);
    if (token.find('.') == std::string_view::npos) return;
    std::size_t start = 0;
    while (start <= token.size()) {
      std::size_t dot = token.find('.', start);
      // The last part has no dot after it and runs to the end of the token. Two dots in a row give
      // an empty part, which is not stored.
      std::string_view part = token.substr(start, (dot == std::string_view::npos ? token.size() : dot) - start);
      if (!part.empty()) candidates.emplace(part);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!class_char(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && class_char(static_cast<unsigned char>(text[i]))) ++i;
    // The run is taken at its full length, so "bg-gray-500" does not also offer "gray-500". From
    // class="flex p-4" come "class", "flex" and "p-4".
    add(text.substr(start, i - start));
  }
}

// A directory outside the root leaves the candidates untouched. Each call starts with an empty
// record of visited directories, so repeated calls read the same tree again.
void walk_content_dir(const stdfs::path& dir, ClassCandidates& candidates, const stdfs::path& root) {
  const stdfs::path canon = canonical_root(root);
  if (!stays_inside(dir, canon)) return;
  ContentWalk walk{canon, candidates, {}};
  walk.walk(dir);
}

// The root is made canonical once, and the links, configuration and entries are all judged against
// that one path. All entries share one walk, so a tree named by several patterns is read once.
ClassCandidates collect_class_candidates(const stdfs::path& root_path) {
  const stdfs::path root = canonical_root(root_path);
  ClassCandidates candidates;
  ContentWalk walk{root, candidates, {}};
  auto config = find_tailwind_config(root);
  if (!config) {
    std::error_code ec;
    // Without a configuration only src is searched. If it is missing the result is empty, and no
    // utility rules are written.
    if (stdfs::is_directory(root / "src", ec) && stays_inside(root / "src", root)) walk.walk(root / "src");
    return candidates;
  }
  std::vector<std::string> entries = config->content;
  // Serves mainly to lead the steps below to src. The extensions in the braces do not filter; the
  // walk's own list does, so astro files are scanned as well.
  if (entries.empty()) entries.push_back((stdfs::path("src") / "**" / "*.{html,js,ts,jsx,tsx,vue,svelte}").string());
  for (const std::string& entry : entries) {
    auto path = project_path(entry, root, root);
    // An entry that yields no path is skipped, and the others still count.
    if (!path) continue;
    std::error_code ec;
    if (stdfs::is_directory(*path, ec)) {
      walk.walk(*path);
    } else if (stdfs::is_regular_file(*path, ec)) {
      // A file named directly is scanned whatever its extension is.
      walk.scan_file(*path);
    } else if (stdfs::is_directory(path->parent_path(), ec) && stays_inside(path->parent_path(), root)) {
      walk.walk(path->parent_path());
    } else if (has_pattern(entry)) {
      // "src/**/*.js": the part before the first pattern component.
      stdfs::path base = pattern_base(*path);
      if (!base.empty() && stdfs::is_directory(base, ec) && stays_inside(base, root)) walk.walk(base);
    }
  }
  return candidates;
}

// Goes through the table and not the candidates, so the output does not depend on the order in
// which files were read, and the cascade follows the table. Candidates that are not in the table
// are ignored here.
std::string tailwind_utilities_css(const ClassCandidates& candidates) {
  std::string out;
  if (candidates.empty()) return out;
  for (const TailwindUtility& u : kUtilities) {
    if (!candidates.contains(std::string(u.name))) continue;
    out += '.';
    for (char c : u.name) {
      // An unescaped ":" would begin a pseudo-class, and "/" cannot stand in a class selector.
      // "w-1/2" becomes ".w-1\/2 { width: 50%; }".
      if (c == ':' || c == '/') out += '\\';
      out += c;
    }
    out += " { ";
    out += u.declarations;
    out += " }\n";
  }
  return out;
}

// Replaces each statement by the declarations of its utilities, in the order they are written:
// "@apply flex p-4;" becomes "display: flex; padding: 1rem;". Unknown names are dropped, and a
// statement with only unknown names disappears. The search can restart at the beginning each time
// because no table value contains "@apply", so each round leaves one fewer.
std::string expand_tailwind_apply(std::string_view source) {
  std::string text(source);
  if (text.find("@apply") == std::string::npos) return text;
  while (true) {
    std::size_t at = text.find("@apply ");
    if (at == std::string::npos) break;
    std::size_t semi = text.find(';', at + 7);
    // Without a closing semicolon the rest of the text stays as it is.
    if (semi == std::string::npos) break;
    std::string buffer;
    for (std::string_view token : split_white_space(std::string_view(text).substr(at + 7, semi - at - 7))) {
      if (auto decls = tailwind_utility(token)) {
        buffer += *decls;
        buffer += ' ';
      }
    }
    // The semicolon is replaced too, as the declarations bring their own. The change waits until
    // the buffer is complete, since the tokens may be views into this string. Before "::" the name
    // means the namespace, not the local variable.
    text.replace(at, semi + 1 - at, text::trim_white_space(buffer));
  }
  return text;
}

namespace {

// The end of the block that opens at `open` (past its closing brace), quoted
// texts and comments passed over; npos when it never closes.
std::size_t block_end(std::string_view text, std::size_t open) {
  // Expects a "{" at the starting position, which raises the depth to 1; hoist_tailwind_layers
  // checks for it before calling. For "{a{}}" starting at 0 the inner brace brings the depth back
  // to 1 and the last one to 0, giving 5.
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      std::size_t close = text.find(c, i + 1);
      if (close == std::string_view::npos) return std::string_view::npos;
      // Jumps to the closing quote, so a brace in a value such as content: "}" is not counted.
      i = close;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      std::size_t close = text.find("*/", i + 2);
      if (close == std::string_view::npos) return std::string_view::npos;
      // Lands on the final slash, and the loop's increment moves past it.
      i = close + 1;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// `@layer base { ... }` (and components, utilities) of a sheet with the
// matching directive: the rules go where the directive puts that layer, as
// Tailwind places them, instead of staying a cascade layer that every
// unlayered rule (the preflight's among them) would override.
void hoist_tailwind_layers(std::string& text) {
  static constexpr std::string_view kLayers[] = {"base", "components", "utilities"};
  for (std::string_view layer : kLayers) {
    // Written without a semicolon so that it matches the directive with or without one.
    const std::string directive = "@tailwind " + std::string(layer);
    const std::size_t at = text.find(directive);
    // Without its directive a layer has no place to go, so its blocks stay where they are.
    if (at == std::string::npos) continue;
    std::string rules;
    // After a block is cut out the position stays the same, because the text behind it has moved
    // up. Several blocks of one layer are gathered in their order in the sheet.
    for (std::size_t pos = 0; (pos = text.find("@layer", pos)) != std::string::npos;) {
      std::size_t i = pos + 6;
      std::size_t name = i;
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      // White space is required after "@layer". The name is compared as a prefix only; for "@layer
      // basement {" the check for a brace below finds "m" and leaves the block alone.
      if (i == name || text.compare(i, layer.size(), layer) != 0) {
        pos += 6;
        continue;
      }
      i += layer.size();
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      // The list form "@layer base, components;" has no brace here and is left as it is, like a
      // block that never closes.
      std::size_t end = i < text.size() && text[i] == '{' ? block_end(text, i) : std::string::npos;
      if (end == std::string::npos) {
        pos += 6;
        continue;
      }
      // The position i is at the opening brace and end is one past the closing one, so two
      // characters are left off. With i = 12 and end = 20 the inside is the 6 characters from 13
      // to 18.
      rules += text.substr(i + 1, end - i - 2);
      rules += '\n';
      text.erase(pos, end - pos);
    }
    if (rules.empty()) continue;
    // Searched again because cutting out blocks that stood before the directive has shifted it.
    std::size_t after = text.find(directive);
    if (after == std::string::npos) continue;
    after += directive.size();
    // Steps over the semicolon so that the rules do not separate it from its directive.
    if (after < text.size() && text[after] == ';') ++after;
    // Placing the rules behind the directive lets them win over the text that replaces it. With an
    // h1 rule in the base layer, the preflight's "font-size: inherit" comes first and the sheet's
    // own size follows.
    text.insert(after, "\n" + rules);
  }
}

}  // namespace

// The project is searched only when the sheet contains "@tailwind", as that means reading its
// content files. A sheet that has only apply statements still gets them expanded, without any file
// access.
std::string expand_tailwind_directives(std::string_view source, const stdfs::path& root) {
  std::string text(source);
  if (text.find("@tailwind") != std::string::npos) {
    const ClassCandidates candidates = collect_class_candidates(root);
    // Has to come before the replacement, which removes the directives that mark where the layers
    // go.
    hoist_tailwind_layers(text);
    replace_tailwind_directives(text, kTailwindPreflight, kTailwindComponents, tailwind_utilities_css(candidates));
  }
  // Runs last and on the whole text, so apply statements inside moved layer rules are resolved as
  // well.
  return expand_tailwind_apply(text);
}

// Changes the text in place. Where each part ends up depends on where its directive stands in the
// sheet, not on the order of these calls.
void replace_tailwind_directives(std::string& text, std::string_view base, std::string_view components,
                                 std::string_view utilities) {
  // The form with the semicolon goes first. The shorter one also matches its beginning and would
  // leave a stray ";" behind the inserted rules. The same holds for the two pairs below.
  replace_every(text, "@tailwind base;", base);
  replace_every(text, "@tailwind base", base);
  replace_every(text, "@tailwind components;", components);
  replace_every(text, "@tailwind components", components);
  replace_every(text, "@tailwind utilities;", utilities);
  replace_every(text, "@tailwind utilities", utilities);
}

}  // namespace vornel::transform
