/*
 * Sends collection-publishing requests to the catalog service. Each call joins the catalog API
 * base with a percent-encoded path, sends the request through one shared session, and decodes the
 * JSON answer into a reply struct. checkResponse turns any answer outside 2xx into a publish
 * failure that carries the service's error text; remoteStatus instead swallows failures and
 * returns nothing. createCollection returns a publish token, which uploadIcon, finalize and
 * deleteCollection must each be given and send as a bearer token.
 */
#include "collections/publish_client.h"

#include "catalog/catalog_api.h"
#include "catalog/catalog_constants.h"
#include "core/json.h"
#include "core/json_decoding.h"
#include "core/text.h"

namespace mivora::collections {

namespace {

// The origin host that once served published collections, scheme and host only.
constexpr std::string_view kLegacyShareOrigin = catalog::kLegacyOriginPrefixes[1];
// Fixes the length of the chosen prefix entry at compile time; publicURL removes exactly this many
// characters from the front of a matching address.
static_assert(kLegacyShareOrigin.size() == 50);

// Answers are a few hundred bytes; anything far larger is not the service talking.
constexpr size_t kMaximumReplyBytes = 4 * 1024 * 1024;
// Every request built by send asks for this limit, in addition to whatever limits the shared
// session holds.
constexpr double kRequestTimeoutSeconds = 60;

std::string segment(const std::string& text) {
    return platform::percentEncodedPathSegment(text);
}

// Returns nothing when the base plus the path is not a valid URL, so remoteStatus can answer
// nothing instead of throwing.
std::optional<std::string> requestURL(const std::string& path) {
    std::string url = catalog::CatalogAPI::apiBaseURL() + path;
    if (!platform::isValidURL(url)) return std::nullopt;
    return url;
}

// The throwing form used by the calls that change remote state: a bad address stops them with the
// given message as a publish failure.
std::string requireURL(const std::string& path, const std::string& badURLMessage) {
    auto url = requestURL(path);
    if (!url) throw LocalCollectionError::publishFailed(badURLMessage);
    return *url;
}

platform::HttpResponse send(const std::string& method, const std::string& url,
                            const std::optional<std::string>& token,
                            std::map<std::string, std::string> headers = {},
                            std::optional<std::string> body = std::nullopt) {
    platform::HttpRequest request;
    request.method = method;
    request.url = url;
    request.timeoutSeconds = kRequestTimeoutSeconds;
    request.headers = std::move(headers);
    // This is set after the caller's headers are moved in, so a token always replaces any
    // Authorization header passed in. Without a token the request goes out with no credentials, as
    // creation and the status check do.
    if (token) request.headers["Authorization"] = "Bearer " + *token;
    request.body = std::move(body);
    return CollectionPublishClient::session().send(request);
}

} // namespace

// --- replies -------------------------------------------------------------------

PublishCreateResponse PublishCreateResponse::decode(std::string_view body) {
    core::JSONValue document = core::parseJSONDocument(body);
    core::JSONObjectReader reply(document, "");
    return {reply.string("slug"), reply.string("name"), reply.string("publishToken")};
}

PublishUploadResponse PublishUploadResponse::decode(std::string_view body) {
    core::JSONValue document = core::parseJSONDocument(body);
    core::JSONObjectReader reply(document, "");
    return {reply.boolean("ok"), reply.string("slug"), reply.string("appSlug"), reply.string("iconUrl")};
}

PublishFinalizeResponse PublishFinalizeResponse::decode(std::string_view body) {
    core::JSONValue document = core::parseJSONDocument(body);
    core::JSONObjectReader reply(document, "");
    return {reply.boolean("ok"),     reply.string("slug"),     reply.integer("iconCount"),
            reply.boolean("listed"), reply.string("shareUrl"), reply.optionalString("note")};
}

// --- the client ----------------------------------------------------------------

platform::HttpSession& CollectionPublishClient::session() {
    // A function-local static, so it is built once on the first call and every later request
    // reuses it; its body cap is the 4 MiB kMaximumReplyBytes.
    static platform::HttpSession shared(
        {.requestTimeoutSeconds = 30, .resourceTimeoutSeconds = 120, .maximumBodyBytes = kMaximumReplyBytes});
    return shared;
}

std::optional<bool> CollectionPublishClient::remoteStatus(const std::string& remoteSlug) {
    auto url = requestURL("/collections/" + segment(remoteSlug));
    if (!url) return std::nullopt;
    try {
        platform::HttpResponse response = send("GET", *url, std::nullopt);
        // A non-HTTP response, any status other than 200 or 404 (a 500, say), or a transport error
        // all end in nothing. Only HttpTransportError is caught, so other exceptions still
        // propagate.
        if (!response.isHTTP) return std::nullopt;
        if (response.status == 200) return true;
        if (response.status == 404) return false;
    } catch (const platform::HttpTransportError&) {
    }
    return std::nullopt;
}

PublishCreateResponse CollectionPublishClient::createCollection(const LocalCollectionManifest& manifest) {
    std::string url = requireURL("/collections", "Bad API base URL.");
    core::Json body;
    body["name"] = manifest.name;
    body["description"] = manifest.description;
    body["accent"] = manifest.accent;
    body["slug"] = manifest.slug;
    auto response = send("POST", url, std::nullopt, {{"Content-Type", "application/json"}},
                         core::writeJSON(body, core::JSONStyle::compact));
    // Checked before decoding, so an error body is never parsed as a reply.
    checkResponse(response, "create collection");
    return PublishCreateResponse::decode(response.body);
}

PublishUploadResponse CollectionPublishClient::uploadIcon(const std::string& remoteSlug,
                                                          const std::string& token,
                                                          const std::string& appSlug,
                                                          const std::string& pngData) {
    std::string url = requireURL("/collections/" + segment(remoteSlug) + "/icons/" + segment(appSlug),
                                 "Bad upload URL for " + appSlug + ".");
    // The PNG bytes go out as the raw body, authorised by the collection's publish token.
    auto response = send("PUT", url, token, {{"Content-Type", "image/png"}}, pngData);
    checkResponse(response, "upload " + appSlug);
    return PublishUploadResponse::decode(response.body);
}

PublishFinalizeResponse CollectionPublishClient::finalize(const std::string& remoteSlug,
                                                          const std::string& token) {
    std::string url = requireURL("/collections/" + segment(remoteSlug) + "/finalize", "Bad finalize URL.");
    auto response = send("POST", url, token);
    checkResponse(response, "finalize collection");
    PublishFinalizeResponse reply = PublishFinalizeResponse::decode(response.body);
    // The share address goes through publicURL, so an address on the legacy origin reaches the
    // caller already moved onto the site base.
    reply.shareUrl = publicURL(reply.shareUrl);
    return reply;
}

void CollectionPublishClient::deleteCollection(const std::string& remoteSlug, const std::string& token) {
    std::string url = requireURL("/collections/" + segment(remoteSlug), "Bad delete URL.");
    auto response = send("DELETE", url, token);
    checkResponse(response, "delete published collection");
}

void CollectionPublishClient::checkResponse(const platform::HttpResponse& response,
                                            const std::string& action) {
    if (!response.isHTTP)
        throw LocalCollectionError::publishFailed("No HTTP response while trying to " + action + ".");
    // Any 2xx passes; a 201, for example, returns here without the body being read.
    if (response.status >= 200 && response.status <= 299) return;
    std::string detail = "HTTP " + std::to_string(response.status);
    try {
        core::JSONValue body = core::parseJSONDocument(response.body);
        // A JSON body that is not an object, or that lacks a string error member, leaves the
        // detail as the bare status.
        auto error = body.is_object() ? body.find("error") : body.end();
        if (body.is_object() && error != body.end() && error->is_string())
            detail += ": " + error->get<std::string>();
    } catch (const core::JSONDecodingError&) {
        // A body that is not JSON adds nothing.
    }
    // Example: uploading foo refused with 429 and {"error":"slow down"} throws "Could not upload
    // foo: HTTP 429: slow down (rate limited …)"; a 503 with a non-JSON body gives only "HTTP
    // 503".
    if (response.status == 429)
        detail += " (rate limited — wait a bit and re-run; publish resumes where it left off)";
    throw LocalCollectionError::publishFailed("Could not " + action + ": " + detail);
}

std::string CollectionPublishClient::publicURL(const std::string& address) {
    // Example: the legacy origin followed by /c/abc becomes siteBaseURL() + "/c/abc"; an address
    // that does not start with that origin, including an empty one, comes back unchanged.
    if (!core::startsWith(address, kLegacyShareOrigin)) return address;
    return catalog::CatalogAPI::siteBaseURL() + address.substr(kLegacyShareOrigin.size());
}

} // namespace mivora::collections
