/*
 * Builds the JSON body of each desktop service call, sends it through the account client and
 * unwraps the reply into the one value the caller needs. Ad calls pass no token; the notification
 * list passes on the one it is given. An image creative takes a longer path: address check, capped
 * download, size check from the header, then decoding to RGBA. An error at any step is returned at
 * once, and no partial result comes with it.
 */
#include "core/ads/desktop_calls.hpp"

#include <climits>

#include <nlohmann/json.hpp>
#include <stb/stb_image.h>
#include <webp/decode.h>

#include "core/base/limits.hpp"
#include "core/base/url.hpp"
#include "core/document/image_info.hpp"

namespace ovisto::ads {

using nlohmann::json;

namespace {

// TrackImpression answers with an empty record; only its form is checked.
struct Ack {
    // The reply must still parse as a JSON object; its members are ignored.
    static Result<Ack> parse(std::string_view text) {
        auto doc = json_object(text, "Ack");
        if (!doc) return Unexpected(std::move(doc).error());
        return Ack{};
    }
};

}  // namespace

json AdRequest::to_json() const {
    // hideKeys starts as an array, so an empty list is sent as [] and not left out.
    json body{{"placement", placement}, {"hideKeys", json::array()}, {"width", width}, {"height", height},
              {"device", device},       {"surface", surface}};
    for (const std::string& k : hide_keys) body["hideKeys"].push_back(k);
    if (!prev.empty()) body["prev"] = prev;
    return body;
}

Result<AdInfo> get_ad(const AccountClient& client, const AdRequest& request) {
    return client.call<AdInfo>(kGetAdMethod, request.to_json().dump(), std::nullopt);
}

Status track_impression(const AccountClient& client, std::string_view impression_token) {
    const json body{{"impressionToken", impression_token}};
    auto ack = client.call<Ack>(kTrackImpressionMethod, body.dump(), std::nullopt);
    if (!ack) return Unexpected(std::move(ack).error());
    return {};
}

Result<Reported> Reported::parse(std::string_view text) {
    auto doc = json_object(text, "Reported");
    if (!doc) return Unexpected(std::move(doc).error());
    Reported r;
    if (Status s = Members(*doc).text("status", r.status); !s) return Unexpected(std::move(s).error());
    return r;
}

Result<std::string> report_ad(const AccountClient& client, std::string_view impression_token, AdReportReason reason) {
    const json body{{"impressionToken", impression_token}, {"reason", reason_text(reason)}};
    auto reply = client.call<Reported>(kReportAdMethod, body.dump(), std::nullopt);
    if (!reply) return Unexpected(std::move(reply).error());
    // The reply is a local about to go away, so its text is moved out and not copied.
    return std::move(reply->status);
}

Result<std::vector<notifications::DesktopNotification>> list_notifications(
    const AccountClient& client, const notifications::NotificationQuery& query,
    std::optional<std::string_view> token) {
    auto reply = client.call<notifications::Listed>(kListNotificationsMethod, query.to_json().dump(), token);
    if (!reply) return Unexpected(std::move(reply).error());
    return std::move(reply->notifications);
}

Result<RgbaImage> decode_creative_image(std::string_view bytes) {
    // The download sets the same cap, but this function can also be called directly with bytes
    // from elsewhere.
    if (bytes.size() > limits::kAdImageMaxBytes)
        return Unexpected(CoreError::service("ad image of " + std::to_string(bytes.size()) +
                                             " bytes exceeds the limit of " + std::to_string(limits::kAdImageMaxBytes)));
    auto size = document::image_pixel_size(bytes);
    if (!size) return Unexpected(CoreError::service("the ad image is not a picture this program reads"));
    // Widened before multiplying: 70000 x 70000 is 4,900,000,000, which would wrap in 32 bits.
    const std::uint64_t pixels = std::uint64_t(size->width) * std::uint64_t(size->height);
    // A zero side has no pixels to exceed the limit, so it needs its own test to be refused.
    if (size->width == 0 || size->height == 0 || pixels > limits::kAdImageMaxPixels)
        return Unexpected(CoreError::service("ad image of " + std::to_string(size->width) + "x" +
                                             std::to_string(size->height) + " pixels exceeds the limit of " +
                                             std::to_string(limits::kAdImageMaxPixels) + " pixels"));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    RgbaImage image;
    int w = 0, h = 0, comp = 0;
    // The 4 asks stb for RGBA whatever the file holds; comp receives the file's own channel count
    // and is not used. WebP is tried when stb returns null. Each branch copies the pixels into the
    // image and then releases the buffer with the freeing function of the library that allocated
    // it.
    if (unsigned char* px = stbi_load_from_memory(data, static_cast<int>(bytes.size()), &w, &h, &comp, 4)) {
        image.width = w;
        image.height = h;
        image.pixels.assign(px, px + std::size_t(w) * std::size_t(h) * 4);
        stbi_image_free(px);
    } else if (std::uint8_t* wp = WebPDecodeRGBA(data, bytes.size(), &w, &h)) {
        image.width = w;
        image.height = h;
        image.pixels.assign(wp, wp + std::size_t(w) * std::size_t(h) * 4);
        WebPFree(wp);
    } else {
        return Unexpected(CoreError::service("cannot decode the ad image"));
    }
    // The decoder's own size must agree with the header that was checked.
    if (std::uint64_t(w) * std::uint64_t(h) > limits::kAdImageMaxPixels)
        return Unexpected(CoreError::service("ad image exceeds the pixel limit"));
    return image;
}

Result<RgbaImage> fetch_creative_image(const AccountClient& client, std::string_view url) {
    if (!is_web_url(url)) return Unexpected(CoreError::service("the ad image is not at a web address"));
    http::Request request = http::Request::get(std::string(url));
    request.max_body_bytes = limits::kAdImageMaxBytes;
    // Lets the client's cancel token stop the download too.
    request.token = client.cancel;
    auto response = client.http.send(request);
    if (!response) return Unexpected(std::move(response).error());
    // Without this, the body of an error page would be handed to the image decoder.
    if (!response->success()) return Unexpected(CoreError::service("HTTP " + std::to_string(response->status)));
    return decode_creative_image(response->body);
}

}  // namespace ovisto::ads
