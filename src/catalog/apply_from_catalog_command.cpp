/*
 * Runs the one-shot catalog apply. run wraps apply in a change session. apply finds the
 * application, searches the catalog by --query or by the application's name, chooses an icon,
 * downloads it and applies it to one appearance slot. afterReply then finishes the session with a
 * refresh when needed. The refresh flag carries state from apply to afterReply: it is set only
 * when the engine changed the bundle and --no-refresh was not given. The reply keeps the engine's
 * message for its text form and builds its own message for JSON.
 */
#include "catalog/apply_from_catalog_command.h"

#include "apps/app_lookup.h"
#include "catalog/catalog_api.h"
#include "core/errors.h"
#include "core/json_writer.h"
#include "core/locations.h"
#include "icons/icon_applier.h"
#include "platform/filesystem.h"
#include "platform/interruption.h"

namespace mivora::catalog {

std::string ApplyFromCatalogResponse::message() const {
    return "Applied \"" + catalogIcon.appName + "\" to " + app.name + " [" + appearance + "]";
}

void ApplyFromCatalogResponse::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    out.key("app");
    app.write(out);
    out.member("appearance", appearance);
    out.member("appliedToBundle", appliedToBundle);
    out.key("catalogIcon");
    catalogIcon.write(out);
    out.member("message", message());
    // success is written as true whatever appliedToBundle holds; the errors that apply meets are
    // thrown before any reply exists.
    out.member("success", true);
    out.endObject();
}

std::string ApplyFromCatalogResponse::text() const {
    // The text form leads with the engine's own message rather than message(), and names the icon
    // by its ICNS address.
    return "✓ " + engineMessage + "\n  App:  " + app.path + "\n  Icon: " + catalogIcon.icnsUrl + "\n";
}

core::CommandConfiguration ApplyFromCatalogCommand::configuration() const {
    core::CommandConfiguration config;
    config.commandName = "apply-from-catalog";
    config.abstract = "Apply an icon from the Mivora catalog to an app";
    config.discussion = "One-shot command for agents: find an app, search the catalog, download, and apply.\n"
                        "\n"
                        "Examples:\n"
                        "  mivora apply-from-catalog Notion --style yellow\n"
                        "  mivora apply-from-catalog Notion --style \"ukraine\"\n"
                        "  mivora apply-from-catalog /Applications/Notion.app --style purple --json\n"
                        "  mivora apply-from-catalog Safari --pick 2";
    return config;
}

void ApplyFromCatalogCommand::declare(core::Arguments& arguments) {
    arguments.positional("app", app, "App name or path to .app bundle");
    arguments.option("style", style,
                     "Style/color/variant keywords to match in catalog names (e.g. yellow, purple, ukraine)");
    arguments.option(
        "pick", pick,
        "Pick result by index from `mivora search-icons \"<app>\"` output (default: best whole-name "
        "match)");
    arguments.option("query", query, "Override catalog search query (default: app name + style)");
    arguments.flag("no-refresh", noRefresh,
                   "Skip the post-apply refresh (run `mivora refresh-dock` once after batching)");
    arguments.flag("json", json, "Output JSON for agents");
    arguments.flag("liquid-glass", liquidGlass, "Only search Liquid Glass style icons");
    arguments.option("appearance", appearance,
                     "Appearance slot: light or dark (default: current system appearance)");
    arguments.flag("quit", quit, "Quit the app before applying");
}

CatalogIcon ApplyFromCatalogCommand::chooseIcon(const std::vector<CatalogIcon>& results,
                                                const apps::InstalledApp& found) const {
    // An explicit --pick overrides both name matching and --style, and indexes results in the
    // search's order. Worked: with 5 results, --pick 5 or --pick -1 is refused with "(0..<5)".
    if (pick) {
        if (*pick < 0 || static_cast<size_t>(*pick) >= results.size()) {
            throw core::ValidationError("Index " + std::to_string(*pick) + " out of range (0..<" +
                                        std::to_string(results.size()) + ")");
        }
        return results[static_cast<size_t>(*pick)];
    }
    // With --query, every search result is a candidate; without it, only the icons that
    // iconsMatchingApp finds for the application's name are candidates.
    auto candidates = query ? results : CatalogAPI::iconsMatchingApp(results, found.name);
    if (candidates.empty()) {
        throw CatalogAPIError::noConfidentMatch(
            "No catalog icon is named \"" + found.name + "\". Run `mivora search-icons \"" + found.name +
            "\"` and pass --pick <index>, or use --query to search differently.");
    }
    // Without --style, the first candidate is taken.
    if (!style) return candidates.front();
    auto chosen = CatalogAPI::pickIcon(candidates, style);
    if (!chosen) {
        throw CatalogAPIError::noConfidentMatch(
            "No \"" + found.name + "\" icon in the catalog matches the style \"" + *style +
            "\". Run `mivora search-icons \"" + found.name + "\"` to see what's available.");
    }
    return *chosen;
}

std::unique_ptr<core::Reply> ApplyFromCatalogCommand::run() {
    // SIGINT and SIGTERM, from the search to the refresh: see platform::ChangeSession.
    return changing.run([&](platform::ChangeSession&) { return apply(); });
}

std::unique_ptr<core::Reply> ApplyFromCatalogCommand::apply() {
    apps::InstalledApp found = apps::findApp(app);
    auto results = CatalogAPI::search(query.value_or(found.name), 50, liquidGlass);
    // An empty search fails here, before chooseIcon could report an empty range or no match.
    if (results.empty()) throw CatalogAPIError::noResults();
    CatalogIcon icon = chooseIcon(results, found);

    // The downloaded icon goes on every road once the engine has taken its copy (or refused it).
    const platform::OwnedItem download{CatalogAPI::downloadIcon(icon, true)};
    // With no --appearance, the slot follows the current system appearance.
    icons::IconAppearance slot = appearance.value_or(icons::currentAppearance());
    icons::ApplyIconResult result = icons::applyIcon(found, download.path(), slot, core::cacheDirectory(),
                                                     core::helperScriptPath(), core::fileiconPath(), quit);
    auto reply = std::make_unique<ApplyFromCatalogResponse>();
    reply->app = std::move(found);
    reply->catalogIcon = std::move(icon);
    reply->appearance = icons::rawValue(slot);
    reply->appliedToBundle = result.appliedToBundle;
    reply->engineMessage = result.message;
    // Decided here but used only in afterReply, once the reply is out. An unchanged bundle or
    // --no-refresh skips the refresh.
    refresh = result.appliedToBundle && !noRefresh;
    return reply;
}

void ApplyFromCatalogCommand::afterReply() {
    // finish is called whether or not a refresh is wanted; only the lambda checks the flag.
    changing.finish([&] {
        if (refresh) icons::refreshIconPresentation();
    });
}

} // namespace mivora::catalog
