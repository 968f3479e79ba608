// Webhook bodies and headers.
#include <gtest/gtest.h>

#include "json/json.hpp"
#include "reports/webhooks.hpp"

namespace vornel::reports {
namespace {

// Checks what is sent to a webhook: three JSON bodies made from one WebhookPayload, the choice
// between them by URL, and the request headers. sample() is a successful build, relying on the
// payload's defaults for success and error; the failure test changes its own copy. Successful
// bodies are compared as exact text, failed ones are parsed first and then read by key.
WebhookPayload sample() {
  WebhookPayload p;
  p.duration_ms = 950;
  p.modules_built = 10;
  p.modules_cached = 5;
  p.bundle_size = 812;
  p.chunk_count = 3;
  p.timestamp = 86400;
  return p;
}

TEST(Webhooks, BodiesOfASuccessfulBuild) {
  const WebhookPayload p = sample();
  EXPECT_EQ(generic_payload(p),
            "{\"event\":\"build.complete\",\"success\":true,\"duration_ms\":950,\"modules_built\":10,"
            "\"modules_cached\":5,\"bundle_size\":812,\"chunk_count\":3,\"timestamp\":86400,\"error\":null}");
  EXPECT_EQ(slack_payload(p),
            "{\"attachments\":[{\"color\":\"good\",\"fields\":["
            "{\"title\":\"Status\",\"value\":\":white_check_mark: Build succeeded\",\"short\":true},"
            "{\"title\":\"Duration\",\"value\":\"950ms\",\"short\":true},"
            "{\"title\":\"Modules\",\"value\":\"10 built, 5 cached\",\"short\":true},"
            "{\"title\":\"Bundle Size\",\"value\":\"812 bytes\",\"short\":true}]}]}");
  EXPECT_EQ(discord_payload(p),
            "{\"embeds\":[{\"title\":\"Build Succeeded\",\"color\":3066993,\"fields\":["
            "{\"name\":\"Duration\",\"value\":\"950ms\",\"inline\":true},"
            "{\"name\":\"Modules\",\"value\":\"10 built, 5 cached\",\"inline\":true},"
            "{\"name\":\"Bundle Size\",\"value\":\"812 bytes\",\"inline\":true}]}]}");
}

TEST(Webhooks, FailureBodiesCarryTheErrorAsValidJson) {
  WebhookPayload p = sample();
  p.success = false;
  // The quote and the line break must be escaped for the bodies to parse, and must come back
  // unchanged.
  p.error = "bad \"quote\"\nline";
  for (const auto& body : {generic_payload(p), slack_payload(p), discord_payload(p)}) {
    auto parsed = json::parse(body);
    ASSERT_TRUE(parsed) << body;
  }
  // Kept in a local because fields refers into it. Dereferencing without a check relies on the
  // loop above having parsed the same body.
  auto slack = *json::parse(slack_payload(p));
  const auto& fields = *slack.get("attachments")->as_array()->at(0).get("fields")->as_array();
  // The four fields of a successful build, then the error as the last one.
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(*fields[4].get("value")->as_string(), *p.error);
  EXPECT_EQ(*fields[0].get("value")->as_string(), ":x: Build failed");
  auto discord = *json::parse(discord_payload(p));
  // Discord's error goes into the embed's description instead of a field.
  EXPECT_EQ(*discord.get("embeds")->as_array()->at(0).get("description")->as_string(), *p.error);
}

TEST(Webhooks, ShapeFollowsTheUrl) {
  const WebhookPayload p = sample();
  struct Case {
    std::string_view url;
    std::string expected;
  } cases[] = {
      {"https://hooks.slack.com/services/T/B/X", slack_payload(p)},
      {"https://example.com/hook?via=hooks.slack.com", slack_payload(p)},
      {"https://discord.com/api/webhooks/1/abc", discord_payload(p)},
      {"https://discord.com/api/webhooks/hooks.slack.com", slack_payload(p)},
      {"https://discord.com/channels/1", generic_payload(p)},
      {"https://ci.example.com/hook", generic_payload(p)},
  };
  // The Slack host name counts anywhere in the URL, even in a query, and wins over the Discord
  // path. Discord's host alone is not enough: without /api/webhooks/ the generic body is used.
  for (const auto& c : cases) EXPECT_EQ(webhook_body(c.url, p), c.expected) << c.url;
}

TEST(Webhooks, ConfiguredHeadersFollowAndReplaceTheDefault) {
  // Joins the headers in order, so that a duplicate or a changed position shows up in the
  // comparison.
  auto names = [](const std::vector<http::Header>& hs) {
    std::string out;
    for (const auto& h : hs) out += h.name + "=" + h.value + ";";
    return out;
  };
  EXPECT_EQ(names(webhook_headers({})), "Content-Type=application/json;");
  EXPECT_EQ(names(webhook_headers({{"Authorization", "Bearer t"}})),
            "Content-Type=application/json;Authorization=Bearer t;");
  // Names match regardless of case: the default is dropped, and the configured header keeps its
  // own spelling.
  EXPECT_EQ(names(webhook_headers({{"content-type", "application/vnd.x+json"}})),
            "content-type=application/vnd.x+json;");
}

}  // namespace
}  // namespace vornel::reports
