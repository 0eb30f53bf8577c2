/*
 * Runs the catalog search. The query first goes through a small alias table, is sent as paged POST
 * requests to /search, and the collected icons are ranked locally by how their names match the
 * query and then by downloads. When no page yields a match, the older GET /icons endpoint is asked
 * and its answer is ranked the same way. One deadline, fixed when search starts, is passed to
 * every request, so the pages and the fallback share a single time budget. Answers are parsed
 * tolerantly (bad elements are dropped, an unparseable body is an empty result), while any status
 * other than success becomes a CatalogAPIError carrying the service's message.
 */
#include "catalog/catalog_search.h"

#include "core/json.h"
#include "core/json_decoding.h"
#include "core/text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mivora::catalog {

namespace {

// The query is one value of the query string, so the separators that the
// URL-query-allowed set lets through ("&", "=", "+") are escaped too: left
// bare, "Disney+" would reach the service as "Disney " and "AT&T" as "AT".
constexpr std::string_view kQueryValueAllowedPunctuation = "!$'()*,-./:;?@_~";

// A JSON integer, or a whole floating-point number that fits (some writers
// give counts as 3.0); booleans and text are not numbers here.
std::optional<int64_t> integerValue(const core::Json& value) {
    // Unsigned values above the int64 maximum are rejected rather than wrapped into a negative
    // count.
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        double number = value.get<double>();
        // The 9.0e18 bound stays below the int64 maximum (about 9.22e18), so the cast below is
        // always defined; 3.0 gives 3, while 3.5, infinity and NaN give nothing.
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.0e18)
            return static_cast<int64_t>(number);
    }
    return std::nullopt;
}

// The returned pointer aims into `object` and is valid only while it lives; a member of any other
// type counts as absent.
const core::Json* stringMember(const core::Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

CatalogAPIError statusError(const platform::HttpResponse& response) {
    // With no message in the body, the text is the bare status, e.g. "HTTP 503".
    return CatalogAPIError::httpError(
        response.status,
        CatalogAPI::errorMessage(response.body).value_or("HTTP " + std::to_string(response.status)));
}

platform::HttpResponse sendCatalogRequest(const std::string& method, const std::string& url,
                                          std::optional<std::string> body, CatalogAPI::Deadline deadline) {
    // A URL that does not parse, e.g. one built on a malformed base override, is reported as
    // invalidResponse before anything is sent.
    if (!platform::isValidURL(url)) throw CatalogAPIError::invalidResponse();
    platform::HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers["Accept"] = "application/json";
    if (body) request.headers["Content-Type"] = "application/json";
    request.body = std::move(body);
    // Each request has its own 60 s bound, while the deadline caps the search as a whole.
    request.timeoutSeconds = 60;
    request.deadline = deadline;
    auto response = CatalogAPI::session().send(request);
    // A response that is not HTTP is reported as invalidResponse instead of being checked for a
    // status.
    if (!response.isHTTP) throw CatalogAPIError::invalidResponse();
    return response;
}

// Whole-word membership with order ignored; an empty `wanted` is always satisfied, and a wanted
// word given twice needs only one occurrence.
bool containsAll(const std::vector<std::string>& words, const std::vector<std::string>& wanted) {
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& word) {
        return std::find(words.begin(), words.end(), word) != words.end();
    });
}

// Callers pass the candidate already lowercased.
bool containsAllAsSubstrings(const std::string& text, const std::vector<std::string>& wanted) {
    return std::all_of(wanted.begin(), wanted.end(),
                       [&](const std::string& word) { return core::contains(text, word); });
}

std::vector<CatalogIcon> numberedPrefix(std::vector<CatalogIcon> icons, int64_t limit) {
    // A negative limit keeps nothing, and a limit above the count keeps all. For example, five
    // ranked icons with limit 3 keep the first three, renumbered 0, 1, 2 so that ids follow the
    // final ranked order.
    size_t keep = std::min(icons.size(), static_cast<size_t>(std::max<int64_t>(limit, 0)));
    icons.resize(keep);
    for (size_t i = 0; i < icons.size(); ++i)
        icons[i].id = static_cast<int64_t>(i);
    return icons;
}

// One element, or nothing when it lacks a name or either address; `nextID`
// is the accepted icon's id and grows by one when it is accepted.
std::optional<CatalogIcon> parseIcon(const core::Json& element, int64_t& nextID) {
    if (!element.is_object()) return std::nullopt;
    std::string name;
    // An "appName" that is a string wins even when empty; in that case "name" is not consulted and
    // the element is dropped.
    if (const auto* appName = stringMember(element, "appName"))
        name = appName->get<std::string>();
    else if (const auto* plainName = stringMember(element, "name"))
        name = plainName->get<std::string>();
    const auto* icns = stringMember(element, "icnsUrl");
    const auto* png = stringMember(element, "lowResPngUrl");
    if (!icns || !png || name.empty()) return std::nullopt;
    int64_t downloads = 0;
    // A missing or non-integral count becomes 0 rather than rejecting the icon.
    if (auto it = element.find("downloads"); it != element.end()) downloads = integerValue(*it).value_or(0);
    CatalogIcon icon{nextID, name, CatalogAPI::resolveAssetURL(icns->get<std::string>()),
                     CatalogAPI::resolveAssetURL(png->get<std::string>()), downloads};
    // Only accepted icons consume an id, so ids stay contiguous from 0 even when elements are
    // skipped.
    ++nextID;
    return icon;
}

// The icons of an answer already parsed (CatalogAPI::parseIconsResponse).
std::vector<CatalogIcon> iconsOfResponse(const core::Json& json) {
    if (!json.is_object()) return {};
    const core::Json* list = nullptr;
    // The first key holding an array made only of objects wins. For example, "hits": [1] together
    // with an object array under "data" uses "data". An empty array also qualifies, so an empty
    // "hits" ends the search for a list.
    for (const char* key : {"hits", "data", "icons"}) {
        auto it = json.find(key);
        if (it == json.end() || !it->is_array()) continue;
        if (!std::all_of(it->begin(), it->end(), [](const core::Json& item) { return item.is_object(); }))
            continue;
        list = &*it;
        break;
    }
    std::vector<CatalogIcon> icons;
    if (!list) return icons;
    int64_t nextID = 0;
    for (const auto& element : *list) {
        if (auto icon = parseIcon(element, nextID)) icons.push_back(std::move(*icon));
    }
    return icons;
}

} // namespace

std::string catalogSearchText(const std::string& query) {
    // Only these exact, case-sensitive texts are mapped; any other text passes through unchanged.
    if (query == "PyCharm Professional Edition") return "PyCharm";
    if (query == "Discord PTB") return "Discord";
    return query;
}

std::string searchPageRequestBody(const std::string& text, bool liquidGlass, int page) {
    core::Json filters = core::Json::array();
    // Without the flag the filters stay an empty array, so the field is always sent.
    if (liquidGlass) filters.push_back("isLiquidGlass = true");
    core::Json options;
    options["hitsPerPage"] = kSearchHitsPerPage;
    // Pages are numbered from 1, which is how searchAllPages asks for them.
    options["page"] = page;
    options["filters"] = filters;
    options["sort"] = core::Json::array({"timeStamp:desc", "category:asc"});
    core::Json body;
    body["query"] = text;
    body["searchOptions"] = options;
    return core::writeJSON(body, core::JSONStyle::compact);
}

std::optional<CatalogAPI::MatchTier> matchTierFromRawValue(int rawValue) {
    // Raw values outside 0 to 4 (none through exact) have no tier.
    if (rawValue < 0 || rawValue > 4) return std::nullopt;
    return static_cast<CatalogAPI::MatchTier>(rawValue);
}

std::vector<CatalogIcon> CatalogAPI::search(const std::string& query, int64_t limit, bool liquidGlass) {
    // The mapped text is what is sent, what results are ranked against and what the fallback asks for.
    std::string text = catalogSearchText(query);
    // Set before the first request, so every request of this search counts against the same limit.
    Deadline deadline = std::chrono::steady_clock::now() + kSearchTimeLimit;
    auto ranked = rankMatches(searchAllPages(text, liquidGlass, deadline), text);
    // The fallback also runs when the pages returned icons but none of their names matched.
    if (ranked.empty()) ranked = rankMatches(fetchIconsLegacy(text, deadline), text);
    return numberedPrefix(std::move(ranked), limit);
}

std::vector<CatalogIcon> CatalogAPI::searchAllPages(const std::string& query, bool liquidGlass,
                                                    Deadline deadline) {
    SearchPage first = searchPage(query, liquidGlass, 1, deadline);
    std::vector<CatalogIcon> icons = std::move(first.icons);
    // A first page that reports fewer than two pages needs no further requests.
    if (first.totalPages < 2) return icons;
    // The reported total is clamped to kMaximumSearchPages; e.g. totalPages 25 asks only for pages
    // 2 up to the cap.
    int last = static_cast<int>(std::min<int64_t>(first.totalPages, kMaximumSearchPages));
    for (int page = 2; page <= last; ++page) {
        SearchPage next = searchPage(query, liquidGlass, page, deadline);
        // An empty page ends the loop even if the reported total is higher; an empty first page
        // does not stop it.
        if (next.icons.empty()) break;
        icons.insert(icons.end(), next.icons.begin(), next.icons.end());
    }
    return icons;
}

CatalogAPI::SearchPage CatalogAPI::searchPage(const std::string& query, bool liquidGlass, int page,
                                              Deadline deadline) {
    auto response = sendCatalogRequest("POST", apiBaseURL() + "/search",
                                       searchPageRequestBody(query, liquidGlass, page), deadline);
    if (response.status != 200) throw statusError(response);
    SearchPage result;
    // One parse serves both the icons and the page count.
    auto json = core::parseJSONIfValid<core::Json>(response.body);
    // An unparseable body becomes an empty page with totalPages 1, so searchAllPages makes no
    // further requests after it.
    if (!json) return result;
    result.icons = iconsOfResponse(*json);
    if (json->is_object()) {
        if (auto it = json->find("totalPages"); it != json->end()) {
            // A total of 0 or less is raised to 1, keeping SearchPage's rule of 1 or more.
            if (auto total = integerValue(*it)) result.totalPages = std::max<int64_t>(*total, 1);
        }
    }
    return result;
}

std::vector<CatalogIcon> CatalogAPI::fetchIconsLegacy(const std::string& query, Deadline deadline) {
    std::string url = apiBaseURL() +
                      "/icons?q=" + platform::percentEncoded(query, kQueryValueAllowedPunctuation) +
                      "&limit=50";
    auto response = sendCatalogRequest("GET", url, std::nullopt, deadline);
    // Here 404 means no matches, not a failure.
    if (response.status == 404) return {};
    if (response.status != 200) throw statusError(response);
    return parseIconsResponse(response.body);
}

std::vector<CatalogIcon> CatalogAPI::parseIconsResponse(std::string_view body) {
    auto json = core::parseJSONIfValid<core::Json>(body);
    return json ? iconsOfResponse(*json) : std::vector<CatalogIcon>();
}

CatalogAPI::MatchTier CatalogAPI::matchTier(std::string_view candidate, std::string_view query) {
    auto wanted = core::splitWords(query);
    // A query with no words matches nothing.
    if (wanted.empty()) return MatchTier::none;
    auto words = core::splitWords(candidate);
    if (words == wanted) return MatchTier::exact;
    // Prefix means the query's words open the candidate's word list in order: candidate words [a,
    // b, c] give prefix for [a, b], but only words for [b, c].
    if (words.size() >= wanted.size() && std::equal(wanted.begin(), wanted.end(), words.begin()))
        return MatchTier::prefix;
    if (containsAll(words, wanted)) return MatchTier::words;
    // As a last resort, each query word is looked for inside the lowercased name, even across word
    // boundaries.
    if (containsAllAsSubstrings(core::lowercased(candidate), wanted)) return MatchTier::substring;
    return MatchTier::none;
}

bool CatalogAPI::compareRanked(const RankedIcon& a, const RankedIcon& b) {
    if (a.tier != b.tier) return a.tier > b.tier;
    if (a.icon.downloads != b.icon.downloads) return a.icon.downloads > b.icon.downloads;
    // Icons equal in tier, downloads and name compare false both ways, so the stable_sort in
    // rankMatches keeps their arrival order.
    return core::compareCanonically(a.icon.appName, b.icon.appName) < 0;
}

std::vector<CatalogIcon> CatalogAPI::rankMatches(const std::vector<CatalogIcon>& icons,
                                                 std::string_view query) {
    std::vector<RankedIcon> ranked;
    for (const auto& icon : icons) {
        MatchTier tier = matchTier(icon.appName, query);
        if (tier != MatchTier::none) ranked.push_back({icon, tier});
    }
    std::stable_sort(ranked.begin(), ranked.end(), compareRanked);
    std::vector<CatalogIcon> result;
    result.reserve(ranked.size());
    for (auto& item : ranked)
        result.push_back(std::move(item.icon));
    return result;
}

std::vector<CatalogIcon> CatalogAPI::iconsMatchingApp(const std::vector<CatalogIcon>& icons,
                                                      std::string_view appName) {
    std::vector<CatalogIcon> result;
    std::copy_if(icons.begin(), icons.end(), std::back_inserter(result), [&](const CatalogIcon& icon) {
        // Word, prefix and exact tiers qualify; a match on substrings alone does not.
        return matchTier(icon.appName, appName) >= MatchTier::words;
    });
    return result;
}

std::optional<CatalogIcon> CatalogAPI::pickIcon(const std::vector<CatalogIcon>& icons,
                                                const std::optional<std::string>& style) {
    if (icons.empty()) return std::nullopt;
    // No style, or an empty one, takes the top icon as it is.
    if (!style || style->empty()) return icons.front();
    auto wanted = core::splitWords(*style);
    // A style that yields no words is treated like no style.
    if (wanted.empty()) return icons.front();
    // A whole-word match anywhere in the list takes precedence over a substring match, even one
    // that comes earlier.
    for (const auto& icon : icons) {
        if (containsAll(core::splitWords(icon.appName), wanted)) return icon;
    }
    for (const auto& icon : icons) {
        if (containsAllAsSubstrings(core::lowercased(icon.appName), wanted)) return icon;
    }
    // A style that matches no icon gives nothing rather than falling back to the first icon.
    return std::nullopt;
}

} // namespace mivora::catalog
