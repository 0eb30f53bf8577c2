// `mivora apply-from-catalog <app>`: the one-shot road for agents: find the
// application, search the catalog for it, choose an icon (by index, by style
// words or by whole-name match), download it and apply it for one slot.
#pragma once

#include "apps/installed_app.h"
#include "catalog/catalog_icon.h"
#include "core/command.h"
#include "icons/appearance.h"
#include "icons/change_through_reply.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mivora::catalog {

struct ApplyFromCatalogResponse : core::Reply {
    apps::InstalledApp app;
    CatalogIcon catalogIcon;
    std::string appearance; // the slot's raw value
    bool appliedToBundle = false;
    std::string engineMessage; // what the icon engine said it did: the text form's first line

    // "Applied "<icon>" to <app> [<slot>]": the JSON form's message.
    std::string message() const;
    void write(core::PrettyJSONWriter& out) const override;
    std::string text() const override;
};

class ApplyFromCatalogCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override;
    void declare(core::Arguments& arguments) override;
    std::unique_ptr<core::Reply> run() override;
    // The refresh, when the bundle changed and it is wanted.
    void afterReply() override;

private:
    // Finds, downloads and applies the icon; returns the reply.
    std::unique_ptr<core::Reply> apply();
    CatalogIcon chooseIcon(const std::vector<CatalogIcon>& results, const apps::InstalledApp& app) const;

    std::string app;
    std::optional<std::string> style;
    std::optional<int64_t> pick;
    std::optional<std::string> query;
    bool noRefresh = false;
    bool liquidGlass = false;
    std::optional<icons::IconAppearance> appearance;
    bool quit = false;

    icons::ChangeThroughReply changing;
    bool refresh = false;
};

} // namespace mivora::catalog
