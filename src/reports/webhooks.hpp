#pragma once
// Build webhooks: one JSON POST about a build to the configured URL, shaped
// for Slack or Discord when the URL is theirs, the generic payload otherwise.
// Delivery is best effort: it logs its outcome and never fails the build.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "platform/http_server.hpp"

namespace vornel::reports {

struct WebhookPayload {
  std::string event = "build.complete";
  bool success = true;
  unsigned __int128 duration_ms = 0;
  std::uint64_t modules_built = 0;
  std::uint64_t modules_cached = 0;
  std::uint64_t bundle_size = 0;
  std::uint64_t chunk_count = 0;
  std::uint64_t timestamp = 0;
  std::optional<std::string> error;
};

inline constexpr std::string_view kSlackMarker = "hooks.slack.com";
inline constexpr std::string_view kDiscordMarker = "discord.com/api/webhooks";

std::string generic_payload(const WebhookPayload& payload);
std::string slack_payload(const WebhookPayload& payload);
std::string discord_payload(const WebhookPayload& payload);
// The body for that URL: Slack's shape, else Discord's, else the generic one.
std::string webhook_body(std::string_view url, const WebhookPayload& payload);

// Content-Type "application/json", then the configured headers; a configured
// header of the same name (any case) replaces the default.
std::vector<http::Header> webhook_headers(const StringMap& configured);

struct WebhookDelivery {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds response_timeout{10000};
};

// Sends the payload when the section is enabled and names a URL for the
// outcome (on_build for a success; on_error, else on_build, for a failure).
// Logs "Webhook sent to {}", "Webhook returned status {} from {}" or "Failed
// to send webhook to {}: {}" with the URL's scheme and host only.
void send_webhook(const WebhookConfig& config, const WebhookPayload& payload, const WebhookDelivery& delivery = {});

}  // namespace vornel::reports
