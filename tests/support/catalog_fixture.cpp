/*
 * Builds fake catalog search answers, serves the icon files those answers point to on a
 * CatalogServer, and reads back what the tool asked for. Each hit's two addresses come from
 * iconFilePath, and serveIconFiles routes those same paths. So a test that passes the same icons
 * to both gets download links that resolve. useCatalog must be called before a sandbox run, or the
 * run never reaches the server.
 */
#include "support/catalog_fixture.h"

#include "core/json_tree.h"
#include "support/icon_fixtures.h"

#include <cctype>

namespace mivora::testing {

std::string iconFilePath(const std::string& name, const std::string& extension) {
    std::string slug = name;
    for (char& c : slug) {
        // The cast keeps isalnum defined for bytes above 127, and each such byte becomes its own
        // '-', so "Café" gives "/files/Caf--" plus the extension.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    }
    return "/files/" + slug + extension;
}

// The shorter overloads all end in the four-argument form that takes the address as a string.
std::string searchAnswer(const CatalogServer& server, const std::vector<CatalogHit>& icons) {
    return searchAnswer(server.url(), icons, std::nullopt);
}

std::string searchAnswer(const std::string& serverURL, const std::vector<CatalogHit>& icons) {
    return searchAnswer(serverURL, icons, std::nullopt);
}

std::string searchAnswer(const CatalogServer& server, const std::vector<CatalogHit>& icons,
                         std::optional<core::Json> totalPages) {
    return searchAnswer(server.url(), icons, std::move(totalPages));
}

std::string searchAnswer(const std::string& serverURL, const std::vector<CatalogHit>& icons,
                         std::optional<core::Json> totalPages) {
    core::Json hits = core::Json::array();
    for (const auto& icon : icons) {
        core::Json hit;
        hit["appName"] = icon.name;
        hit["icnsUrl"] = serverURL + iconFilePath(icon.name, ".icns");
        hit["lowResPngUrl"] = serverURL + iconFilePath(icon.name, ".png");
        if (icon.downloads) hit["downloads"] = *icon.downloads;
        hits.push_back(hit);
    }
    core::Json answer;
    answer["hits"] = hits;
    // totalPages may be any JSON value and is copied in as given; when it is absent the key is
    // left out.
    if (totalPages) answer["totalPages"] = *totalPages;
    return answer.dump();
}

const std::string& catalogICNSBytes() {
    // Built on the first call only and returned by reference, so every route and every comparison
    // uses the same bytes.
    static const std::string bytes = typicalIcns();
    return bytes;
}

const std::string& catalogPNGBytes() {
    static const std::string bytes = solidPNG(32, 32, kIconGreen);
    return bytes;
}

void serveIconFiles(CatalogServer& server, const std::vector<CatalogHit>& icons) {
    for (const auto& icon : icons) {
        server.route("GET", iconFilePath(icon.name, ".icns"),
                     ScriptedResponse{200, catalogICNSBytes(), "application/octet-stream"});
        server.route("GET", iconFilePath(icon.name, ".png"),
                     ScriptedResponse{200, catalogPNGBytes(), "image/png"});
    }
}

void useCatalog(Sandbox& sandbox, const CatalogServer& server) {
    sandbox.environment["MIVORA_API_BASE_URL"] = server.url("/api");
}

std::vector<LoggedRequest> requestsTo(const CatalogServer& server, const std::string& method,
                                      const std::string& path) {
    std::vector<LoggedRequest> matching;
    for (auto& request : server.requests()) {
        if (request.method == method && request.path == path) matching.push_back(std::move(request));
    }
    return matching;
}

int requestedPage(const LoggedRequest& request) {
    // Parsing with exceptions off turns a body that is not JSON into a discarded value instead of
    // a throw; a page held as 2.0 or "2" also gives -1.
    auto body = core::Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return -1;
    auto options = body.find("searchOptions");
    if (options == body.end() || !options->is_object() || !options->contains("page")) return -1;
    const auto& page = options->at("page");
    return page.is_number_integer() ? page.get<int>() : -1;
}

} // namespace mivora::testing
