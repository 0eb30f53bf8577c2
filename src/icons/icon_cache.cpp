#include "icons/icon_cache.h"

#include "core/containment.h"
#include "core/locations.h"
#include "core/shell.h"
#include "core/text.h"
#include "icons/store_trees.h"
#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/file_reading.h"
#include "platform/filesystem.h"
#include "platform/property_list.h"
#include "platform/uuid.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace mivora::icons {

namespace {

void deleteCachedImage(const std::string& cacheDirectory, const std::string& name) {
    if (auto path = cachedImagePath(cacheDirectory, name)) platform::removeItemQuietly(*path);
}

// The desktop application's copy, read when icon-cache.json is missing or does not decode.
IconCache preferenceFallback() {
    if (auto data = readAppPreferenceData("com.mivora.cachedIcons")) {
        if (auto cache = decodeIconCache(*data)) return *cache;
    }
    return {};
}

} // namespace

namespace {

// The same rule for a tree of either kind: the four mandatory keys with their
// types, the two optional ones absent, null or text.
template <class Tree> IconCacheEntry entryFromTree(const Tree& json) {
    auto optionalString = [&](const char* key) -> std::optional<std::string> {
        if (!json.contains(key) || json.at(key).is_null()) return std::nullopt;
        return json.at(key).template get<std::string>();
    };
    IconCacheEntry entry;
    entry.appPath = json.at("appPath").template get<std::string>();
    entry.iconFileName = json.at("iconFileName").template get<std::string>();
    entry.darkIconFileName = optionalString("darkIconFileName");
    entry.appName = json.at("appName").template get<std::string>();
    const auto& timestamp = json.at("timestamp");
    if (!timestamp.is_number()) throw std::invalid_argument("timestamp is not a number");
    entry.timestamp = timestamp.template get<double>();
    entry.appVersion = optionalString("appVersion");
    return entry;
}

} // namespace

IconCacheEntry iconCacheEntryFromTree(const core::Json& json) {
    return entryFromTree(json);
}

IconCacheEntry iconCacheEntryFromTree(const core::JSONValue& json) {
    return entryFromTree(json);
}

void IconCacheEntry::write(core::JSONStreamWriter& out) const {
    out.beginObject();
    out.member("appPath", appPath);
    out.member("iconFileName", iconFileName);
    out.member("darkIconFileName", darkIconFileName);
    out.member("appName", appName);
    out.member("timestamp", timestamp);
    out.member("appVersion", appVersion);
    out.endObject();
}

std::optional<std::string> cachedImagePath(const std::string& cacheDirectory, const std::string& name) {
    return core::containedChild(cacheDirectory, name);
}

bool precedesByAppName(const IconCacheEntry& a, const IconCacheEntry& b) {
    return core::compareCanonically(a.appName, b.appName) < 0;
}

void sortByAppName(std::vector<IconCacheEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), precedesByAppName);
}

IconCache::iterator findIconCacheEntry(IconCache& cache, const std::string& appPath) {
    auto found = cache.find(appPath);
    if (found != cache.end()) return found;
    std::string bare = platform::droppingTrailingSlash(appPath);
    return cache.find(bare == appPath ? appPath + "/" : bare);
}

std::string iconCacheFilePath() {
    return platform::homeDirectory() + "/Library/Application Support/" + core::kBundleIdentifier +
           "/icon-cache.json";
}

namespace {

// Entries in the file's order into the cache, so that of two canonically
// equivalent paths the first spelling stays the key and the later entry its
// value. A file this tool wrote is already in the cache's order: each entry
// then goes in after the last one with one or two comparisons.
void place(IconCache& cache, std::string&& key, IconCacheEntry&& entry) {
    size_t before = cache.size();
    auto placed = cache.try_emplace(cache.end(), std::move(key), std::move(entry));
    if (cache.size() == before) placed->second = std::move(entry);
}

// The entries straight from the quick reader's events, without a tree, by
// entryFromTree's rule (each key's last value counts; the four mandatory keys
// with their kinds, the two optional ones absent, null or text; other keys
// ignored) and with the members the parser's members list gives (a key met
// again keeps its first place and takes its last value).
class IconCacheEvents final : public core::JSONEvents {
public:
    std::optional<IconCache> finish() {
        if (failed_ || depth_ != 0) return std::nullopt;
        dropRepeatedKeys();
        IconCache cache;
        for (auto& [key, entry] : members_) {
            if (!entry) return std::nullopt;
            place(cache, std::move(key), std::move(*entry));
        }
        return cache;
    }

    bool null() override { return scalar(Kind::null); }
    bool boolean(bool) override { return scalar(Kind::other); }
    bool number_integer(number_integer_t value) override { return number(static_cast<double>(value)); }
    bool number_unsigned(number_unsigned_t value) override { return number(static_cast<double>(value)); }
    bool number_float(number_float_t value, const string_t&) override { return number(value); }
    bool binary(binary_t&) override { return scalar(Kind::other); }
    bool string(string_t& text) override {
        if (depth_ == 2 && slot_) slot_->text = std::move(text);
        return scalar(Kind::text);
    }

    bool start_object(std::size_t) override {
        if (++depth_ == 2) slots_ = {};
        failed_ = failed_ || depth_ > 2;
        return true;
    }
    bool end_object() override {
        if (depth_-- == 2) members_.back().second = entry();
        return true;
    }
    // The quick reader gives no arrays.
    bool start_array(std::size_t) override { return !(failed_ = true); }
    bool end_array() override { return !(failed_ = true); }

    bool key(string_t& name) override {
        if (depth_ == 1) {
            members_.emplace_back(std::move(name), std::nullopt);
        } else {
            auto known = std::find(std::begin(kKeys), std::end(kKeys), name);
            slot_ = known == std::end(kKeys) ? nullptr : &slots_[known - std::begin(kKeys)];
        }
        return true;
    }

private:
    enum class Kind { absent, null, text, number, other };
    struct Slot {
        Kind kind = Kind::absent;
        std::string text;
        double number = 0;
    };
    static constexpr std::string_view kKeys[] = {"appPath", "iconFileName", "darkIconFileName",
                                                 "appName", "timestamp",    "appVersion"};

    // A value at the top level is no entry: its member stays without one.
    bool scalar(Kind kind) {
        if (depth_ == 2 && slot_) slot_->kind = kind;
        return true;
    }
    bool number(double value) {
        if (depth_ == 2 && slot_) slot_->number = value;
        return scalar(Kind::number);
    }

    std::optional<IconCacheEntry> entry() {
        auto& [appPath, iconFileName, darkIconFileName, appName, timestamp, appVersion] = slots_;
        auto optionalText = [](Slot& slot, std::optional<std::string>& into) {
            if (slot.kind == Kind::text) into = std::move(slot.text);
            return slot.kind == Kind::absent || slot.kind == Kind::null || slot.kind == Kind::text;
        };
        IconCacheEntry entry;
        if (appPath.kind != Kind::text || iconFileName.kind != Kind::text || appName.kind != Kind::text ||
            timestamp.kind != Kind::number || !optionalText(darkIconFileName, entry.darkIconFileName) ||
            !optionalText(appVersion, entry.appVersion))
            return std::nullopt;
        entry.appPath = std::move(appPath.text);
        entry.iconFileName = std::move(iconFileName.text);
        entry.appName = std::move(appName.text);
        entry.timestamp = timestamp.number;
        return entry;
    }

    // A key met again keeps its first place and takes its last value. Keys in
    // ascending order (the file was written from the cache) have none.
    void dropRepeatedKeys() {
        bool ascending = true;
        for (size_t i = 1; i < members_.size() && ascending; ++i)
            ascending = members_[i - 1].first < members_[i].first;
        if (ascending) return;
        std::vector<size_t> order(members_.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            int compared = members_[a].first.compare(members_[b].first);
            return compared < 0 || (compared == 0 && a < b);
        });
        std::vector<bool> dropped(members_.size());
        for (size_t first = 0, last = 0; first < order.size(); first = last + 1) {
            last = first;
            while (last + 1 < order.size() && members_[order[last + 1]].first == members_[order[first]].first)
                dropped[order[++last]] = true;
            if (last != first) members_[order[first]].second = std::move(members_[order[last]].second);
        }
        size_t kept = 0;
        for (size_t i = 0; i < members_.size(); ++i) {
            if (dropped[i]) continue;
            if (kept != i) members_[kept] = std::move(members_[i]);
            ++kept;
        }
        members_.resize(kept);
    }

    std::vector<std::pair<std::string, std::optional<IconCacheEntry>>> members_;
    std::array<Slot, 6> slots_;
    Slot* slot_ = nullptr; // where the value of the entry's current key goes; none for other keys
    size_t depth_ = 0;
    bool failed_ = false;
};

} // namespace

std::optional<IconCache> scanIconCache(std::string_view bytes) {
    IconCacheEvents events;
    if (!core::scanFlatJSONObject(bytes, events)) return std::nullopt;
    return events.finish();
}

std::optional<IconCache> decodeIconCache(std::string_view bytes) {
    if (auto cache = scanIconCache(bytes)) return cache;
    try {
        auto members = core::parseJSONObjectMembers(bytes);
        if (!members) return std::nullopt;
        IconCache cache;
        for (auto& [key, value] : *members)
            place(cache, std::move(key), iconCacheEntryFromTree(value));
        return cache;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string encodeIconCache(const IconCache& cache) {
    core::CompactJSONWriter out;
    // Room for the whole file at once (each "/" may take two bytes), so that a
    // cache of megabytes is not copied into ever larger buffers on the way.
    auto length = [](const std::optional<std::string>& text) { return text ? text->size() : 0; };
    size_t room = 2;
    for (const auto& [path, entry] : cache) {
        room += 2 * (path.size() + entry.appPath.size()) + entry.iconFileName.size() + entry.appName.size() +
                length(entry.darkIconFileName) + length(entry.appVersion) + 128;
    }
    out.reserve(room);
    out.beginObject();
    for (const auto& [path, entry] : cache) {
        out.key(path);
        entry.write(out);
    }
    out.endObject();
    return out.take();
}

IconCacheRead readIconCache() {
    const std::string path = iconCacheFilePath();
    // Taken before the bytes are read: a file replaced in between is then only
    // read once more than needed by a long reader, never missed.
    std::optional<platform::FileIdentity> before = platform::fileIdentity(path);
    if (before) {
        try {
            platform::OpenedFile file(path, platform::read_limits::iconCache);
            std::string bytes;
            platform::readOpenedFile(file, path, platform::read_limits::iconCache, bytes);
            if (auto cache = decodeIconCache(bytes)) return {std::move(*cache), file.identity(), {}, {}};
        } catch (const platform::FileSystemError&) {
            // Unreadable: the preference value.
        }
    }
    IconCacheRead read;
    read.cacheFileBefore = before;
    read.preferencesBefore = platform::fileIdentity(core::appDefaultsPath());
    read.cache = preferenceFallback();
    return read;
}

bool IconCacheRead::isCurrent() const {
    auto now = platform::fileIdentity(iconCacheFilePath());
    if (file) return now == file;
    return now == cacheFileBefore && platform::fileIdentity(core::appDefaultsPath()) == preferencesBefore;
}

IconCache loadIconCache() {
    return readIconCache().cache;
}

namespace {

// The folder is shared with the desktop application: the lock is the folder
// itself, not a file of ours in it.
platform::FileLock lockIconCache(const std::string& path) {
    platform::createDirectories(platform::parentPath(path));
    return platform::FileLock::folder(platform::parentPath(path), path);
}

struct LockedRead {
    IconCacheRead read;
    bool undecodable = false; // a file is there that does not decode
};

// The read rule with updateIconCache's guards, under the lock.
LockedRead readUnderLock(const std::string& path) {
    LockedRead result;
    std::optional<std::string> bytes;
    std::optional<platform::FileIdentity> identity;
    try {
        platform::OpenedFile file(path, platform::read_limits::iconCache);
        std::string contents;
        platform::readOpenedFile(file, path, platform::read_limits::iconCache, contents);
        bytes = std::move(contents);
        identity = file.identity();
    } catch (const platform::FileTooLargeError&) {
        result.undecodable = true;
    } catch (const platform::FileSystemError& error) {
        if (platform::fileExists(path)) {
            throw platform::UnchangedStoreError(error.what(),
                                                "; the icon cache was left as it is and nothing was changed");
        }
    }
    std::optional<IconCache> decoded = bytes ? decodeIconCache(*bytes) : std::nullopt;
    if (decoded) {
        result.read = {std::move(*decoded), identity};
    } else {
        result.undecodable = result.undecodable || bytes.has_value();
        result.read.cache = preferenceFallback();
    }
    return result;
}

} // namespace

IconCacheRead readIconCacheForChange() {
    const std::string path = iconCacheFilePath();
    platform::FileLock lock = lockIconCache(path);
    return readUnderLock(path).read;
}

void updateIconCache(const std::function<bool(IconCache&)>& change, IconCacheRead* earlier) {
    const std::string path = iconCacheFilePath();
    platform::FileLock lock = lockIconCache(path);
    LockedRead current;
    if (earlier && earlier->file && platform::fileIdentity(path) == earlier->file)
        current.read = std::move(*earlier);
    else
        current = readUnderLock(path);

    if (!change(current.read.cache)) return;
    std::string encoded = encodeIconCache(current.read.cache);
    if (current.undecodable) platform::keepUnreadableFileAside(path);
    platform::writeFileAtomically(path, encoded);
}

void saveIconCache(const IconCache& cache) {
    updateIconCache([&](IconCache& stored) {
        stored = cache;
        return true;
    });
}

namespace {

// Images are written only into a real cache folder, never through a link planted in its place.
std::string newImagePath(const std::string& cacheDirectory, const std::string& name) {
    auto contained = core::containedChild(cacheDirectory, name);
    if (!contained) {
        throw platform::FileSystemError("Cannot write into " + cacheDirectory +
                                        ": it is a symbolic link or lies outside its own folder");
    }
    return *contained;
}

} // namespace

void checkIconCacheWritable(const std::string& cacheDirectory) {
    platform::checkWritable(newImagePath(cacheDirectory, "icon.png"));
    platform::checkWritable(iconCacheFilePath());
}

CachedIcon cacheIcon(const std::string& iconPath, const apps::InstalledApp& app, IconAppearance appearance,
                     const std::string& cacheDirectory, IconCacheRead* earlier) {
    platform::createDirectories(cacheDirectory);
    std::string name = platform::newUUIDString() + ".png";
    const std::string destination = newImagePath(cacheDirectory, name);
    convertImageToPNG(iconPath, destination);

    IconCacheEntry entry;
    std::optional<std::string> replaced;
    std::optional<std::string> otherSlot;
    try {
        updateIconCache(
            [&](IconCache& cache) {
                std::optional<IconCacheEntry> old;
                if (auto found = findIconCacheEntry(cache, app.path); found != cache.end()) {
                    old = found->second;
                    // An entry kept under the other spelling moves to this one: one entry per application.
                    if (cache.find(app.path) == cache.end()) cache.erase(found);
                }
                if (appearance == IconAppearance::dark) {
                    entry.iconFileName = old ? old->iconFileName : name; // a first dark icon fills both slots
                    entry.darkIconFileName = name;
                    if (old) replaced = old->darkIconFileName;
                    otherSlot = entry.iconFileName;
                } else {
                    entry.iconFileName = name;
                    if (old) entry.darkIconFileName = old->darkIconFileName;
                    if (old) replaced = old->iconFileName;
                    otherSlot = entry.darkIconFileName;
                }
                entry.appPath = app.path;
                entry.appName = app.name;
                entry.timestamp = core::secondsSinceReferenceDate();
                entry.appVersion = readBundleVersion(app.path);
                cache[app.path] = entry;
                return true;
            },
            earlier);
    } catch (...) {
        // Named by no entry, the new image would only take up room.
        platform::removeItemQuietly(destination);
        throw;
    }

    if (replaced && *replaced != name && replaced != otherSlot) deleteCachedImage(cacheDirectory, *replaced);
    return {destination, entry};
}

RemovedDarkIcon removeCachedDarkIcon(const std::string& appPath, const std::string& cacheDirectory,
                                     IconCacheRead* earlier) {
    std::optional<std::string> darkName;
    std::string lightName;
    updateIconCache(
        [&](IconCache& cache) {
            auto found = findIconCacheEntry(cache, appPath);
            if (found == cache.end() || !found->second.darkIconFileName) return false;
            darkName = found->second.darkIconFileName;
            found->second.darkIconFileName.reset();
            lightName = found->second.iconFileName;
            return true;
        },
        earlier);
    if (!darkName) return {};
    if (*darkName != lightName) deleteCachedImage(cacheDirectory, *darkName);
    // A name that would leave the cache folder is never handed to the helper.
    return {true, cachedImagePath(cacheDirectory, lightName)};
}

bool removeCachedIcons(const std::string& appPath, const std::string& cacheDirectory,
                       IconCacheRead* earlier) {
    std::optional<IconCacheEntry> entry;
    updateIconCache(
        [&](IconCache& cache) {
            auto found = findIconCacheEntry(cache, appPath);
            if (found == cache.end()) return false;
            entry = found->second;
            cache.erase(found);
            return true;
        },
        earlier);
    if (!entry) return false;
    deleteCachedImage(cacheDirectory, entry->iconFileName);
    if (entry->darkIconFileName && *entry->darkIconFileName != entry->iconFileName)
        deleteCachedImage(cacheDirectory, *entry->darkIconFileName);
    return true;
}

std::optional<std::string> readAppPreferenceData(const std::string& key) {
    auto defaults =
        platform::readPropertyListDictionary(core::appDefaultsPath(), platform::read_limits::preferences);
    if (!defaults) return std::nullopt;
    return defaults->view()[key].data();
}

void convertImageToPNG(const std::string& source, const std::string& destination) {
    bool png = core::lowercased(platform::pathExtension(source)) == "png";
    if (png && platform::standardizePath(source) == platform::standardizePath(destination)) return;
    if (png) {
        platform::copyFile(source, destination, platform::read_limits::image);
        return;
    }
    // sips writes a temporary file of ours, so that a failed or cut-short
    // conversion leaves no partial image, and the image gets our mode, not sips's.
    platform::writeFileThrough(destination, [&](const std::string& output) {
        core::runShell("sips -s format png " + core::shellQuote(source) + " --out " +
                           core::shellQuote(output) + " >/dev/null",
                       15.0);
    });
}

std::optional<std::string> readBundleVersion(const std::string& appPath) {
    return apps::readInfoString(appPath, "CFBundleVersion");
}

} // namespace mivora::icons
