/* Module graph library: a flat C interface over a store of modules and their
 * import edges, a whole-file reader and the scan for the keyword "import".
 *
 * Graph: one opaque GraphStore per build engine. Module ids are 32-bit and
 * handed out densely from 0 in registration order. The store keeps no lock:
 * adds must not overlap any other call on the same store; queries may run on
 * several threads at once while no add runs.
 *
 * Nothing here returns an error value. A broken contract (an id never handed
 * out, a size past 32 bits) or exhausted memory in the graph functions writes
 * "thread <tid> panic: <message>" and a stack trace to standard error and ends
 * the process with exit code 3.
 *
 * Reader: every function may be called from any number of threads at once;
 * each successful read returns a buffer of its own, released with
 * fast_free_buffer. */
#ifndef VORNEL_MODULE_GRAPH_H
#define VORNEL_MODULE_GRAPH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GraphStore GraphStore;

/* Kind of a module as taken from its path's suffix. Values agree with the
 * program's first eight module kinds; 255 is any other path. */
typedef uint8_t GraphModuleKind;
enum {
  GRAPH_KIND_JS = 0,
  GRAPH_KIND_TS = 1,
  GRAPH_KIND_JSX = 2,
  GRAPH_KIND_TSX = 3,
  GRAPH_KIND_CSS = 4,
  GRAPH_KIND_JSON = 5,
  GRAPH_KIND_ASSET = 6,
  GRAPH_KIND_WASM = 7,
  GRAPH_KIND_OTHER = 255
};

/* A new, empty store; never null. */
GraphStore* graph_create(void);

/* Registers one module (path bytes, not NUL-terminated) and returns its id:
 * the number of modules registered before it. The same path registered twice
 * gets two ids. */
uint32_t graph_add_module(GraphStore* store, const uint8_t* path, uint64_t path_len);

/* Records one edge: module `from` imports module `to`. Duplicates and self
 * edges are kept as given. */
void graph_add_dependency(GraphStore* store, uint32_t from, uint32_t to);

/* Copies the first min(count, capacity) dependency ids of module `id`, in the
 * order their edges were added, to out[0..n) and returns n. Nothing else of
 * the buffer is written. */
uint64_t graph_get_dependencies(const GraphStore* store, uint32_t id, uint32_t* out, uint64_t capacity);

/* Releases the store and everything in it. */
void graph_destroy(GraphStore* store);

/* Reads a whole file. 0 on success (both out slots written; an empty file
 * gives a valid one-byte buffer and length 0), -1 on failure (out slots
 * untouched). */
int32_t fast_read_file(const uint8_t* path, uint64_t path_len, uint8_t** out_data, uint64_t* out_len);

/* Reads `count` files, on up to 16 threads at a time when count > 8. Every
 * path is attempted; 0 when all succeeded, -1 when at least one failed (the
 * failed entries keep their out slots as the caller set them). */
int32_t fast_read_files(const uint8_t* const* paths, const uint64_t* path_lens, uint64_t count,
                        uint8_t** out_data, uint64_t* out_lens);

/* Releases a buffer returned by fast_read_file or fast_read_files; null is
 * ignored. */
void fast_free_buffer(uint8_t* data, uint64_t len);

/* Writes the ascending byte offsets of every occurrence of the six bytes
 * "import" in the text (inside words, strings and comments too), at most
 * `capacity` of them, and returns the number written. */
uint64_t find_import_offsets(const uint8_t* text, uint64_t text_len, uint64_t* out, uint64_t capacity);

/* The scan implementations behind find_import_offsets, which picks the widest
 * one the processor supports. All give identical results; the explicit forms
 * exist so that they can be checked and measured against each other. */
enum {
  IMPORT_SCAN_SCALAR = 0,
  IMPORT_SCAN_SSE2 = 1,
  IMPORT_SCAN_AVX2 = 2
};
/* 1 when the processor can run the given implementation, else 0. */
int32_t import_scan_supported(uint32_t impl);
/* find_import_offsets with a chosen implementation; an implementation the
 * processor cannot run falls back to the scalar one. */
uint64_t find_import_offsets_with(uint32_t impl, const uint8_t* text, uint64_t text_len, uint64_t* out,
                                  uint64_t capacity);

#ifdef __cplusplus
}
#endif

#endif
