/*
 * Builds the body and headers of a build notification and posts it once. send_webhook chooses the
 * URL by the build's outcome, webhook_body chooses the shape by a marker in that URL, and the
 * result of the request goes to the log alone. The log lines name the URL's origin, and error
 * texts pass through scrubbed first, because the path of a webhook URL can itself grant the right
 * to post.
 */
#include "reports/webhooks.hpp"

#include <fmt/format.h>

#include "json/json.hpp"
#include "platform/http_fetch.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "reports/history.hpp"

namespace vornel::reports {

namespace {

constexpr std::string_view kTarget = "divuduvevi_rovu::webhooks";

std::string modules_text(const WebhookPayload& p) {
  return fmt::format("{} built, {} cached", p.modules_built, p.modules_cached);
}

// The error text with every trace of the URL's path and query taken out.
std::string scrubbed(std::string text, std::string_view url) {
  auto cut = [&text](std::string_view secret) {
    // A target of just "/" would otherwise blank out every slash in the text.
    if (secret.size() < 2) return;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
      text.replace(at, secret.size(), "<redacted>");
  };
  // The whole URL goes first: with its target cut out beforehand, it would no longer match.
  cut(url);
  if (auto parsed = http::parse_url(url)) cut(parsed->target);
  return text;
}

}  // namespace

// The duration goes through u128_decimal and stands as a bare number. Without an error the key is
// still written, as "error":null.
std::string generic_payload(const WebhookPayload& p) {
  return fmt::format(
      "{{\"event\":{},\"success\":{},\"duration_ms\":{},\"modules_built\":{},\"modules_cached\":{},"
      "\"bundle_size\":{},\"chunk_count\":{},\"timestamp\":{},\"error\":{}}}",
      json::quote(p.event), p.success, text::u128_decimal(p.duration_ms), p.modules_built, p.modules_cached, p.bundle_size,
      p.chunk_count, p.timestamp, p.error ? json::quote(*p.error) : std::string("null"));
}

std::string slack_payload(const WebhookPayload& p) {
  auto field = [](std::string_view title, std::string_view value, bool short_field) {
    return fmt::format("{{\"title\":{},\"value\":{},\"short\":{}}}", json::quote(title), json::quote(value),
                       short_field);
  };
  std::string status = p.success ? ":white_check_mark: Build succeeded" : ":x: Build failed";
  std::string fields = field("Status", status, true) + "," +
                       field("Duration", text::u128_decimal(p.duration_ms) + "ms", true) + "," +
                       field("Modules", modules_text(p), true) + "," +
                       field("Bundle Size", fmt::format("{} bytes", p.bundle_size), true);
  // The error comes last and is the one field that is not marked short.
  if (p.error) fields += "," + field("Error", *p.error, false);
  return fmt::format("{{\"attachments\":[{{\"color\":{},\"fields\":[{}]}}]}}",
                     json::quote(p.success ? "good" : "danger"), fields);
}

std::string discord_payload(const WebhookPayload& p) {
  auto field = [](std::string_view name, std::string_view value) {
    return fmt::format("{{\"name\":{},\"value\":{},\"inline\":true}}", json::quote(name), json::quote(value));
  };
  std::string out = fmt::format("{{\"embeds\":[{{\"title\":{},\"color\":{},",
                                json::quote(p.success ? "Build Succeeded" : "Build Failed"),
                                p.success ? 3066993 : 15158332);
  // The embed object is still open here, so the description fits between the color and the fields.
  // The closing "]}]}" ends the fields, the embed, the list of embeds and the body.
  if (p.error) out += fmt::format("\"description\":{},", json::quote(*p.error));
  out += "\"fields\":[" + field("Duration", text::u128_decimal(p.duration_ms) + "ms") + "," +
         field("Modules", modules_text(p)) + "," + field("Bundle Size", fmt::format("{} bytes", p.bundle_size)) +
         "]}]}";
  return out;
}

// The markers are searched for anywhere in the URL, Slack's first, so a URL holding both gets
// Slack's shape.
std::string webhook_body(std::string_view url, const WebhookPayload& payload) {
  if (url.find(kSlackMarker) != std::string_view::npos) return slack_payload(payload);
  if (url.find(kDiscordMarker) != std::string_view::npos) return discord_payload(payload);
  return generic_payload(payload);
}

std::vector<http::Header> webhook_headers(const StringMap& configured) {
  std::vector<http::Header> headers;
  bool own_type = false;
  // The whole map is scanned before anything is added, so that the default can stand first or be
  // left out.
  for (const auto& [name, value] : configured) own_type |= http::iequals(name, "Content-Type");
  if (!own_type) headers.push_back({"Content-Type", "application/json"});
  for (const auto& [name, value] : configured) headers.push_back({name, value});
  return headers;
}

void send_webhook(const WebhookConfig& config, const WebhookPayload& payload, const WebhookDelivery& delivery) {
  if (!config.enabled) return;
  // Binds to the member of config without copying it. With just on_build set, a failed build posts
  // there; with just on_error set, a successful build posts nothing.
  const std::optional<std::string>& url = payload.success ? config.on_build : (config.on_error ? config.on_error : config.on_build);
  if (!url) return;
  const std::string origin = http::url_origin(*url);
  http::ClientRequest request;
  request.method = "POST";
  request.url = *url;
  request.headers = webhook_headers(config.headers);
  request.body = webhook_body(*url, payload);
  request.connect_timeout = delivery.connect_timeout;
  request.response_timeout = delivery.response_timeout;
  auto response = http::send(request);
  if (!response) {
    log::warn(kTarget, "Failed to send webhook to {}: {}", origin, scrubbed(response.error().chain(), *url));
    return;
  }
  if (response->status >= 200 && response->status <= 299) {
    log::info(kTarget, "Webhook sent to {}", origin);
  } else {
    log::warn(kTarget, "Webhook returned status {} {} from {}", response->status, http::status_reason(response->status),
              origin);
  }
}

}  // namespace vornel::reports
