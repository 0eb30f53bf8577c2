/*
 * Decodes the catalog service's collection answers into the summary and detail types, writes them
 * back as JSON, and fetches them. Each fetch takes JSON from CatalogAPI::getJSON and decodes the
 * whole body strictly through the types' decode methods. Only then does it rewrite every icon
 * address with CatalogAPI::resolveAssetURL, so freshly decoded values still hold the service's raw
 * addresses. A decoding failure becomes CatalogAPIError::invalidResponse, while HTTP and transport
 * errors pass through unchanged.
 */
#include "catalog/icon_collections.h"

#include "catalog/catalog_api.h"
#include "core/json_decoding.h"
#include "platform/http.h"

namespace mivora::catalog {

namespace {

// Each element is decoded as an object with a path built from the key's path and its index, so a
// decoding error points at the exact element.
template <class Item> std::vector<Item> decodeList(const core::JSONObjectReader& object, const char* key) {
    const core::JSONValue& value = object.member(key);
    std::string path = object.pathOf(key);
    // A present value of another type is an error, not an empty list.
    if (!value.is_array()) core::throwJSONTypeMismatch("an array", path, value);
    std::vector<Item> items;
    items.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i)
        items.push_back(Item::decode(core::JSONObjectReader(value[i], core::jsonElementPath(path, i))));
    return items;
}

// Rewrites in place; the caller's vector holds the resolved addresses afterwards.
void resolveAssetURLs(std::vector<IconCollectionIcon>& icons) {
    for (auto& icon : icons)
        icon.iconUrl = CatalogAPI::resolveAssetURL(icon.iconUrl);
}

// The body as a Record; an answer of any other shape is the service's fault.
template <class Record> Record decodeAnswer(const std::string& body) {
    // Only decoding errors are turned into invalidResponse; anything else thrown here propagates
    // unchanged.
    try {
        core::JSONValue json = core::parseJSONDocument(body);
        return Record::decode(core::JSONObjectReader(json, ""));
    } catch (const core::JSONDecodingError&) {
        throw CatalogAPIError::invalidResponse();
    }
}

void writeIcons(core::PrettyJSONWriter& out, const std::vector<IconCollectionIcon>& icons) {
    out.beginArray();
    for (const auto& icon : icons)
        icon.write(out);
    out.endArray();
}

} // namespace

std::string IconCollectionIcon::id() const {
    // The two fields are joined with "|", so one slug with different addresses gives distinct ids.
    return appSlug + "|" + iconUrl;
}

void IconCollectionIcon::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    out.member("appName", appName);
    out.member("appSlug", appSlug);
    out.member("iconUrl", iconUrl);
    out.endObject();
}

IconCollectionIcon IconCollectionIcon::decode(const core::JSONObjectReader& object) {
    // Brace initialization reads the keys left to right, in the struct's member order.
    return {object.string("appSlug"), object.string("appName"), object.string("iconUrl")};
}

void IconCollectionSummary::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    out.member("accent", accent);
    out.member("description", description);
    out.member("name", name);
    out.key("previewIcons");
    // previewIcons is written between name and slug so the keys stay in sorted order.
    writeIcons(out, previewIcons);
    out.member("slug", slug);
    out.endObject();
}

IconCollectionSummary IconCollectionSummary::decode(const core::JSONObjectReader& object) {
    return {object.string("slug"), object.string("name"), object.string("description"),
            object.string("accent"), decodeList<IconCollectionIcon>(object, "previewIcons")};
}

IconCollectionSummary IconCollectionDetail::summary() const {
    // Copies the preview icons; the full icon list is not part of a summary.
    return {slug, name, description, accent, previewIcons};
}

void IconCollectionDetail::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    out.member("accent", accent);
    out.member("description", description);
    out.key("icons");
    writeIcons(out, icons);
    out.member("name", name);
    out.key("previewIcons");
    writeIcons(out, previewIcons);
    out.member("slug", slug);
    out.endObject();
}

IconCollectionDetail IconCollectionDetail::decode(const core::JSONObjectReader& object) {
    // The shared keys go through the summary's decoder, so both types apply the same rules, and
    // are then moved into the detail.
    IconCollectionSummary head = IconCollectionSummary::decode(object);
    return {std::move(head.slug),         std::move(head.name),
            std::move(head.description),  std::move(head.accent),
            std::move(head.previewIcons), decodeList<IconCollectionIcon>(object, "icons")};
}

IconCollectionsResponse IconCollectionsResponse::decode(const core::JSONObjectReader& object) {
    return {decodeList<IconCollectionSummary>(object, "collections")};
}

std::vector<IconCollectionSummary> listCollections() {
    std::string body = CatalogAPI::getJSON(CatalogAPI::apiBaseURL() + "/collections");
    auto summaries = decodeAnswer<IconCollectionsResponse>(body).collections;
    for (auto& summary : summaries)
        resolveAssetURLs(summary.previewIcons);
    return summaries;
}

IconCollectionDetail getCollection(const std::string& slug) {
    std::string body = CatalogAPI::getJSON(CatalogAPI::apiBaseURL() + "/collections/" +
                                           platform::percentEncodedPathSegment(slug));
    auto detail = decodeAnswer<IconCollectionDetail>(body);
    // Both lists are rewritten, because the detail holds them as separate copies.
    resolveAssetURLs(detail.previewIcons);
    resolveAssetURLs(detail.icons);
    return detail;
}

} // namespace mivora::catalog
