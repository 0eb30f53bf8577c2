// `mivora collections apply <slug>`: puts every icon of one collection (the
// local one of that slug first) on the installed applications it matches, in
// one batch that goes on after a failed item and refreshes once at the end.
#pragma once

#include "apps/installed_app.h"
#include "catalog/icon_collections.h"
#include "collections/collection_matching.h"
#include "core/command.h"
#include "icons/appearance.h"
#include "icons/change_through_reply.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mivora::collections {

struct CollectionApplyItemResult {
    catalog::IconCollectionIcon icon;
    apps::InstalledApp app;
    bool success = false;
    bool appliedToBundle = false;
    std::optional<std::string> cachedFile; // on success
    std::optional<std::string> message;    // on success
    std::optional<std::string> error;      // on failure

    void write(core::PrettyJSONWriter& out) const;
};

struct ApplyCollectionResponse : core::Reply {
    catalog::IconCollectionSummary collection;
    std::string appearance;
    std::string source; // "dock" or "applications"
    bool dryRun = false;
    int matched = 0;
    int applied = 0;
    int failed = 0;
    int skipped = 0;
    std::optional<std::vector<CollectionMatch>> matches; // dry run only
    std::vector<CollectionApplyItemResult> results;

    void write(core::PrettyJSONWriter& out) const override;
    std::string text() const override;
};

struct ResolvedCollection;

class CollectionsApplyCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override;
    void declare(core::Arguments& arguments) override;
    std::unique_ptr<core::Reply> run() override;
    void afterReply() override;

private:
    // Matches, and applies unless this is a dry run; returns the reply.
    std::unique_ptr<core::Reply> apply(platform::ChangeSession& session);
    // The pairs of icon and installed application, cut to --limit.
    std::vector<CollectionMatch> matchesToApply(const catalog::IconCollectionDetail& detail) const;
    // Applies each pair in turn, counting into `response`; a failed item is
    // recorded and the batch goes on, a signal ends it after the item in hand.
    void applyAll(const std::vector<CollectionMatch>& matches, const ResolvedCollection& collection,
                  platform::ChangeSession& session, ApplyCollectionResponse& response) const;
    // Downloads (or takes the local file of) one pair's icon and applies it. Throws on failure.
    CollectionApplyItemResult applyItem(const CollectionMatch& match,
                                        const ResolvedCollection& collection) const;

    std::string slug;
    bool dock = false;
    bool dryRun = false;
    std::optional<int64_t> limit;
    std::optional<icons::IconAppearance> appearance;
    bool quit = false;
    bool noRefresh = false;

    // The batch's session, kept until the reply is out: a signal meanwhile
    // still ends the run saying what stands.
    icons::ChangeThroughReply changing;
};

} // namespace mivora::collections
