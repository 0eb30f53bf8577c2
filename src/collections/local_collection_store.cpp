/*
 * Implements the store its header declares: ISO 8601 manifest dates kept in UTC, the four icon
 * status words, the manifest's JSON form in both directions, the folder and file paths under the
 * collections root, locking, the publish token, and slug making. Every read of a collection path
 * first checks that the slug is one folder name, and every write also goes through
 * writableCollectionDirectory, which refuses a folder that leads outside the root. A change to an
 * existing manifest takes the collection's lock, checks the collection still exists, loads,
 * applies the change and saves atomically, in that order.
 */
#include "collections/local_collection_store.h"

#include "core/containment.h"
#include "core/json_decoding.h"
#include "core/json_writer.h"
#include "core/locations.h"
#include "core/shell.h"
#include "core/text.h"
#include "platform/file_reading.h"
#include "platform/file_url.h"
#include "platform/filesystem.h"
#include "platform/http.h"

#include <algorithm>
#include <cstdio>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace mivora::collections {

namespace {

// Counted in the pieces core::characters and core::characterCount give, not in bytes, so a
// multi-byte character counts once.
constexpr size_t kMaxSlugCharacters = 64;

// Calls `visit(scalar)` for each Unicode scalar; a malformed byte counts as U+FFFD.
template <class Visit> void forEachScalar(std::string_view text, Visit visit) {
    // U8_NEXT reads unsigned bytes and an int32_t length; it moves `i` past one whole sequence and
    // leaves a negative `c` for an ill-formed one.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // The second argument is the scalar's own bytes, start to i, so a caller can copy the
        // input unchanged instead of re-encoding `c`.
        visit(c < 0 ? 0xFFFD : c, text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
}

bool isLetterMarkOrNumber(UChar32 c) {
    // Whole general categories: L, M and N include letter numbers and other numbers such as
    // superscript digits, not only decimal digits.
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}
bool isLowercaseLetterOrDigit(UChar32 c) {
    // Only categories Ll and Nd pass: upper-case, title-case, modifier and other letters (Lo) all
    // fail, as does U+FFFD from a malformed byte.
    int8_t type = u_charType(c);
    return type == U_LOWERCASE_LETTER || type == U_DECIMAL_DIGIT_NUMBER;
}

// Cuts between whole characters, never inside a multi-byte sequence; text already at most `count`
// characters comes back unchanged.
std::string prefixCharacters(std::string_view text, size_t count) {
    std::vector<std::string> pieces = core::characters(text);
    if (pieces.size() <= count) return std::string(text);
    pieces.resize(count);
    return core::joinStrings(pieces, "");
}

// One folder name under the root: a slug that could climb out of it, or name
// a folder deeper down, is no collection.
bool isSingleFolderName(const std::string& slug) {
    return core::isSinglePathComponent(slug);
}

// Gives -1 as soon as a byte is not an ASCII digit, so callers only test for a negative value;
// "2026" gives 2026, "20a6" gives -1. Callers keep start + count within the text.
int digitsValue(std::string_view text, size_t start, size_t count) {
    int value = 0;
    for (size_t i = start; i < start + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The error names the member's path and the text found, so a bad manifest can be fixed by hand.
ManifestDate dateMember(const core::JSONObjectReader& object, const char* key) {
    std::string text = object.string(key);
    auto date = parseManifestDate(text);
    if (!date) {
        throw core::JSONDecodingError("Expected a date in ISO 8601 form (\"2026-03-01T09:15:00Z\") at " +
                                      object.pathOf(key) + " but found \"" + text + "\"");
    }
    return *date;
}

// An absent key gives nothing, but a present one must still parse as a date or decoding throws.
std::optional<ManifestDate> optionalDateMember(const core::JSONObjectReader& object, const char* key) {
    if (!object.optionalMember(key)) return std::nullopt;
    return dateMember(object, key);
}

// A status word is checked against the four known values here; any other word stops the whole
// decode instead of defaulting to pending.
LocalCollectionIconEntry decodeEntry(const core::JSONObjectReader& object) {
    LocalCollectionIconEntry entry;
    entry.appName = object.string("appName");
    std::string status = object.string("status");
    auto parsed = localCollectionIconStatus(status);
    if (!parsed) {
        throw core::JSONDecodingError("Unknown status \"" + status + "\" at " + object.pathOf("status") +
                                      " (expected pending, done, rejected or skipped)");
    }
    entry.status = *parsed;
    entry.attempts = object.integer("attempts");
    entry.dark = object.boolean("dark");
    entry.reason = object.optionalString("reason");
    entry.updatedAt = dateMember(object, "updatedAt");
    return entry;
}

// Members in the pretty form's order: keys sorted.
void writeEntry(core::PrettyJSONWriter& out, const LocalCollectionIconEntry& entry) {
    // Members are written by hand in alphabetical order, matching the sorted pretty form.
    out.beginObject();
    out.member("appName", entry.appName);
    out.member("attempts", entry.attempts);
    out.member("dark", entry.dark);
    out.member("reason", entry.reason);
    out.member("status", rawValue(entry.status));
    out.member("updatedAt", formatManifestDate(entry.updatedAt));
    out.endObject();
}

} // namespace

// --- dates -------------------------------------------------------------------

ManifestDate manifestNow() {
    // Floored to whole seconds because the saved form has no fractions; a date kept with fractions
    // would not compare equal after a save and reload.
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

std::string formatManifestDate(ManifestDate date) {
    // floor, not truncation, so a date before 1970 still gets a time of day between 0 and 24
    // hours.
    auto days = std::chrono::floor<std::chrono::days>(date);
    std::chrono::year_month_day ymd{days};
    std::chrono::hh_mm_ss time{date - days};
    char buffer[32];
    // Twenty characters plus the terminator fit the buffer for any year parseManifestDate accepts;
    // the default date gives "1970-01-01T00:00:00Z".
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buffer;
}

std::optional<ManifestDate> parseManifestDate(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS then "Z" or ±HH:MM
    if (text.size() != 20 && text.size() != 25) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    int year = digitsValue(text, 0, 4), month = digitsValue(text, 5, 2), day = digitsValue(text, 8, 2);
    int hour = digitsValue(text, 11, 2), minute = digitsValue(text, 14, 2), second = digitsValue(text, 17, 2);
    // Hours 0 to 23 and minutes and seconds 0 to 59, so a leap second ":60" is refused; month and
    // day are left to ymd.ok() below, which refuses "2026-02-30" and months 0 or 13.
    if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return std::nullopt;
    std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                    std::chrono::day(static_cast<unsigned>(day))};
    if (!ymd.ok()) return std::nullopt;
    std::chrono::seconds offset{0};
    if (text.size() == 20) {
        if (text[19] != 'Z') return std::nullopt;
    } else {
        if ((text[19] != '+' && text[19] != '-') || text[22] != ':') return std::nullopt;
        int offsetHours = digitsValue(text, 20, 2), offsetMinutes = digitsValue(text, 23, 2);
        if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59)
            return std::nullopt;
        // The offset is subtracted from local time to reach UTC: "2026-03-01T10:15:00+01:00" gives
        // 09:15:00Z, and a '-' sign makes the subtraction add.
        offset = std::chrono::hours(offsetHours) + std::chrono::minutes(offsetMinutes);
        if (text[19] == '-') offset = -offset;
    }
    ManifestDate date = std::chrono::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                        std::chrono::seconds(second) - offset;
    // Dates are saved in UTC with a four-digit year; an offset that moves a date
    // out of that range ("9999-12-31T23:59:59-23:59") is refused here, or the
    // manifest would be saved in a form that no reader accepts.
    std::chrono::year utcYear =
        std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(date)}.year();
    // For example "0000-01-01T00:00:00+00:01" lands in year -1 and is refused.
    if (utcYear < std::chrono::year(0) || utcYear > std::chrono::year(9999)) return std::nullopt;
    return date;
}

// --- status --------------------------------------------------------------------

std::string rawValue(LocalCollectionIconStatus status) {
    // Covers every enumerator; the last return is reached only by a value outside the enumeration.
    switch (status) {
    case LocalCollectionIconStatus::pending:
        return "pending";
    case LocalCollectionIconStatus::done:
        return "done";
    case LocalCollectionIconStatus::rejected:
        return "rejected";
    case LocalCollectionIconStatus::skipped:
        return "skipped";
    }
    return "pending";
}

std::optional<LocalCollectionIconStatus> localCollectionIconStatus(std::string_view text) {
    // Matched against rawValue itself so the two directions cannot drift apart; the comparison is
    // exact, so "Done" gives nothing.
    for (auto status : {LocalCollectionIconStatus::pending, LocalCollectionIconStatus::done,
                        LocalCollectionIconStatus::rejected, LocalCollectionIconStatus::skipped}) {
        if (text == rawValue(status)) return status;
    }
    return std::nullopt;
}

// --- errors --------------------------------------------------------------------

LocalCollectionError LocalCollectionError::invalidSlug(const std::string& slug) {
    // The limit named in the message is kMaxSlugCharacters.
    return {Kind::invalidSlug, "Invalid collection slug '" + slug +
                                   "'. Use lowercase letters, digits, and dashes (max 64 chars)."};
}
LocalCollectionError LocalCollectionError::alreadyExists(const std::string& slug) {
    return {Kind::alreadyExists, "A local collection named '" + slug + "' already exists."};
}
LocalCollectionError LocalCollectionError::notFound(const std::string& slug) {
    return {Kind::notFound,
            "No local collection named '" + slug + "'. Run `mivora collections create` first."};
}
LocalCollectionError LocalCollectionError::badImage(const std::string& message) {
    return {Kind::badImage, message};
}
LocalCollectionError LocalCollectionError::publishFailed(const std::string& message) {
    return {Kind::publishFailed, message};
}

// --- manifest encoding ---------------------------------------------------------

std::vector<std::string> LocalCollectionManifest::doneAppSlugs() const {
    // Every done entry is listed, whether or not isUsableIconKey would accept its key.
    std::vector<std::string> keys;
    for (const auto& [key, entry] : icons) {
        if (entry.status == LocalCollectionIconStatus::done) keys.push_back(key);
    }
    return keys; // std::map keeps keys in plain string order
}

// Top-level members are written by hand in byte order, accent through stylePrompt; the publish
// object is always written, even when all its members are absent.
std::string LocalCollectionManifest::encoded() const {
    core::PrettyJSONWriter out;
    out.beginObject();
    out.member("accent", accent);
    out.member("createdAt", formatManifestDate(createdAt));
    out.member("description", description);
    out.key("icons");
    // The pretty form sorts by bytes; the entries are kept in canonical order.
    std::vector<std::pair<std::string_view, const LocalCollectionIconEntry*>> entries;
    // Views and pointers into `icons`, valid only while this const method runs; comparing
    // string_views orders by bytes.
    entries.reserve(icons.size());
    for (const auto& [key, entry] : icons)
        entries.emplace_back(key, &entry);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.beginObject();
    for (const auto& [key, entry] : entries) {
        out.key(key);
        writeEntry(out, *entry);
    }
    out.endObject();
    out.member("name", name);
    out.member("provider", provider);
    out.key("publish");
    out.beginObject();
    // An absent date is left out entirely rather than written as null.
    if (publish.finalizedAt) out.member("finalizedAt", formatManifestDate(*publish.finalizedAt));
    if (publish.publishedAt) out.member("publishedAt", formatManifestDate(*publish.publishedAt));
    out.member("remoteSlug", publish.remoteSlug);
    out.endObject();
    out.member("schema", schema);
    out.member("slug", slug);
    out.member("stylePrompt", stylePrompt);
    out.endObject();
    return out.take() + "\n";
}

LocalCollectionManifest LocalCollectionManifest::decode(std::string_view bytes) {
    // The empty root path makes decoding errors name members from the top of the document.
    core::JSONValue document = core::parseJSONDocument(bytes);
    core::JSONObjectReader root(document, "");
    LocalCollectionManifest manifest;
    manifest.schema = root.integer("schema");
    manifest.slug = root.string("slug");
    manifest.name = root.string("name");
    manifest.description = root.string("description");
    manifest.accent = root.string("accent");
    manifest.stylePrompt = root.optionalString("stylePrompt");
    manifest.provider = root.optionalString("provider");
    manifest.createdAt = dateMember(root, "createdAt");
    core::JSONObjectReader entries = root.object("icons");
    for (const auto& [key, value] : entries.value().items()) {
        // Keys equivalent under core::CanonicalOrder land on one map entry, so the one met later
        // in iteration replaces the earlier.
        manifest.icons[key] = decodeEntry(core::JSONObjectReader(value, entries.pathOf(key)));
    }
    // The publish object itself must be present, even though each of its members is optional.
    core::JSONObjectReader state = root.object("publish");
    manifest.publish.remoteSlug = state.optionalString("remoteSlug");
    manifest.publish.publishedAt = optionalDateMember(state, "publishedAt");
    manifest.publish.finalizedAt = optionalDateMember(state, "finalizedAt");
    return manifest;
}

// --- the store -----------------------------------------------------------------

const std::string& LocalCollectionManifest::collectionsRoot() {
    // A function-local static is initialised once, even across threads; a failed directory
    // creation is ignored here and shows up later when something writes into the root.
    static const std::string root = [] {
        std::string path = platform::joinPath(core::appSupportDirectory(), "collections");
        platform::tryCreateDirectories(path);
        return path;
    }();
    return root;
}

std::string LocalCollectionManifest::collectionDirectory(const std::string& slug) {
    // No check of any kind: read-only callers use it after their own slug check, and writes go
    // through writableCollectionDirectory.
    return platform::joinPath(collectionsRoot(), slug);
}

std::string LocalCollectionManifest::writableCollectionDirectory(const std::string& slug) {
    // The name is checked before any path is built, so ".." or "a/b" never reaches the containment
    // test or the filesystem.
    if (!isSingleFolderName(slug)) throw LocalCollectionError::invalidSlug(slug);
    std::string folder = collectionDirectory(slug);
    if (!core::containedPath(folder, collectionsRoot())) {
        throw platform::FileSystemError("Cannot write into " + folder +
                                        ": it is a symbolic link or lies outside the collections folder");
    }
    return folder;
}

std::string LocalCollectionManifest::manifestPath(const std::string& slug) {
    return platform::joinPath(collectionDirectory(slug), "manifest.json");
}

std::string LocalCollectionManifest::publishTokenPath(const std::string& slug) {
    return platform::joinPath(collectionDirectory(slug), "publish-token");
}

std::string LocalCollectionManifest::iconPath(const std::string& slug, const std::string& appSlug,
                                              bool dark) {
    // Unchecked; stagedIconFile is the checked form for keys read from a manifest.
    return platform::joinPath(platform::joinPath(collectionDirectory(slug), "icons"),
                              appSlug + (dark ? "@dark.png" : ".png"));
}

std::optional<std::string> LocalCollectionManifest::stagedIconFile(const std::string& slug,
                                                                   const std::string& appSlug, bool dark) {
    // Both names are checked before the path is built, and the containment test then rejects a
    // link planted at the file.
    if (!isSingleFolderName(slug) || !isUsableIconKey(appSlug)) return std::nullopt;
    return core::containedPath(iconPath(slug, appSlug, dark), collectionsRoot());
}

bool LocalCollectionManifest::isUsableIconKey(std::string_view key) {
    return core::isSinglePathComponent(key);
}

std::string LocalCollectionManifest::iconFileURL(const std::string& slug, const std::string& appSlug) {
    // Always the light icon, since `dark` defaults to false.
    return platform::fileURLString(iconPath(slug, appSlug), false);
}

bool LocalCollectionManifest::isValidSlug(std::string_view text) {
    // "-abc" is refused for its first character, "abc-" and "a--b" pass, and "Abc" fails on its
    // upper-case letter.
    if (text.empty() || core::characterCount(text) > kMaxSlugCharacters) return false;
    bool valid = true, first = true;
    forEachScalar(text, [&](UChar32 c, std::string_view) {
        if (first && !isLowercaseLetterOrDigit(c)) valid = false;
        if (!isLowercaseLetterOrDigit(c) && c != '-') valid = false;
        first = false;
    });
    return valid;
}

bool LocalCollectionManifest::exists(const std::string& slug) {
    // A bad name is refused here without touching the filesystem, so exists("..") is false even
    // though that folder exists.
    if (!isSingleFolderName(slug)) return false;
    return platform::itemExists(manifestPath(slug));
}

LocalCollectionManifest LocalCollectionManifest::load(const std::string& slug) {
    // A slug that cannot be a folder name is reported as not found, not as invalid.
    if (!isSingleFolderName(slug)) throw LocalCollectionError::notFound(slug);
    std::string path = manifestPath(slug);
    return decode(platform::readFileContents(path, platform::read_limits::manifest));
}

LocalCollectionManifest
LocalCollectionManifest::update(const std::string& slug,
                                const std::function<void(LocalCollectionManifest&)>& change) {
    if (!exists(slug)) throw LocalCollectionError::notFound(slug);
    // `held` lives to the end of the function, so the lock covers load, change and save.
    platform::FileLock held = lock(slug);
    // Gone while we waited: nothing to change.
    if (!exists(slug)) throw LocalCollectionError::notFound(slug);
    LocalCollectionManifest manifest = load(slug);
    // When `change` throws, save is never reached and the manifest on disk stays as it was.
    change(manifest);
    save(manifest, slug);
    return manifest;
}

platform::FileLock LocalCollectionManifest::lock(const std::string& slug) {
    // The folder itself, only where the manifest may be written: no file of ours is left in it.
    return platform::FileLock::folder(writableCollectionDirectory(slug), manifestPath(slug));
}

void LocalCollectionManifest::save(const LocalCollectionManifest& manifest) {
    save(manifest, manifest.slug);
}

// The folder is created again if it was removed, and the atomic write leaves readers either the
// old manifest or the new one, never half of it.
void LocalCollectionManifest::save(const LocalCollectionManifest& manifest, const std::string& slug) {
    std::string folder = writableCollectionDirectory(slug);
    platform::createDirectories(folder);
    std::string bytes = manifest.encoded();
    platform::writeFileAtomically(manifestPath(slug), bytes);
}

void LocalCollectionManifest::create(const LocalCollectionManifest& manifest) {
    // Checks run in this order: slug form, then existence, then the link and containment test;
    // only then is anything created.
    if (!isValidSlug(manifest.slug)) throw LocalCollectionError::invalidSlug(manifest.slug);
    if (exists(manifest.slug)) throw LocalCollectionError::alreadyExists(manifest.slug);
    std::string folder = writableCollectionDirectory(manifest.slug);
    for (const char* sub : {"", "icons", "sources", "raw"}) {
        // The empty entry stands for the collection folder itself, created before its three
        // subfolders.
        platform::createDirectories(*sub ? platform::joinPath(folder, sub) : folder);
    }
    save(manifest);
}

std::vector<std::string> LocalCollectionManifest::listSlugs() {
    // An unreadable root gives an empty list, not an error.
    auto names = platform::listDirectory(collectionsRoot());
    if (!names) return {};
    std::vector<std::string> slugs;
    for (const auto& name : *names) {
        // A folder without manifest.json is skipped, so a half-created or foreign folder is not
        // listed.
        if (platform::fileExists(manifestPath(name))) slugs.push_back(name);
    }
    std::sort(slugs.begin(), slugs.end(), core::CanonicalOrder());
    return slugs;
}

std::optional<std::string> LocalCollectionManifest::readPublishToken(const std::string& slug) {
    // The token is sent to the service: it is read only from the collection's own folder.
    auto path = isSingleFolderName(slug) ? core::containedPath(publishTokenPath(slug), collectionsRoot())
                                         : std::nullopt;
    if (!path) return std::nullopt;
    auto bytes = platform::readFile(*path, platform::read_limits::token);
    if (!bytes) return std::nullopt;
    TokenAsRead read = publishTokenAsRead(*bytes);
    if (read.controlCharacter) {
        throw LocalCollectionError::publishFailed(
            "The publish token in " + *path + " holds a control character (" +
            platform::codePointName(*read.controlCharacter) +
            ") and cannot be sent; nothing was sent. The file must hold the token alone, on one line.");
    }
    return read.token;
}

LocalCollectionManifest::TokenAsRead LocalCollectionManifest::publishTokenAsRead(std::string_view text) {
    // Invalid UTF-8 reads as no token at all. Trimming comes first, so a final line break is
    // dropped and only control characters inside the token count: "abc\n" gives "abc", "ab\ncd"
    // reports U+000A.
    if (!core::isValidUTF8(text)) return {};
    std::string token = core::trimWhitespace(text);
    if (token.empty()) return {};
    auto control = platform::controlCharacterIn(token);
    return {std::move(token), control};
}

void LocalCollectionManifest::savePublishToken(const std::string& token, const std::string& slug) {
    // Checked through publishTokenAsRead, so a saved token reads back with the same verdict
    // readPublishToken gives it.
    if (auto control = publishTokenAsRead(token).controlCharacter) {
        throw LocalCollectionError::publishFailed("A publish token holding a control character (" +
                                                  platform::codePointName(*control) + ") is not saved.");
    }
    // Called only for its checks: a bad name or a linked folder throws before anything is written.
    writableCollectionDirectory(slug);
    platform::writeFileAtomically(publishTokenPath(slug), token, 0600);
}

void LocalCollectionManifest::removePublishToken(const std::string& slug) {
    // A bad name or a path outside the root is ignored silently, like every other failure here.
    if (!isSingleFolderName(slug)) return;
    if (auto path = core::containedPath(publishTokenPath(slug), collectionsRoot()))
        platform::removeItemQuietly(*path);
}

// --- slugs ---------------------------------------------------------------------

std::string slugify(std::string_view text) {
    // The 64-character cut is applied to the already dashed text, counted in characters.
    return prefixCharacters(slugifyWithoutLimit(text), kMaxSlugCharacters);
}

std::string slugifyWithoutLimit(std::string_view text) {
    // Lower-casing comes before the letter test, so the kept bytes are already lower-case.
    std::string lower = core::lowercased(text);
    std::string dashed;
    forEachScalar(lower, [&](UChar32 c, std::string_view bytes) {
        if (isLetterMarkOrNumber(c))
            dashed += bytes;
        else
            dashed += '-';
    });
    // Runs of dashes and dashes at either end vanish here: "  Notion — Beta!" becomes
    // "--notion---beta-" above, splits into "notion" and "beta", and is joined again.
    return core::joinStrings(core::splitString(dashed, '-', true), "-");
}

std::string titleizeSlug(std::string_view slug) {
    // Empty pieces from repeated dashes are skipped, so "a--b" gives "A B"; only each word's first
    // character is upper-cased, the rest is kept as it is.
    std::vector<std::string> words;
    for (const std::string& piece : core::splitString(slug, '-', true)) {
        std::vector<std::string> letters = core::characters(piece);
        if (letters.empty()) continue;
        letters[0] = core::uppercased(letters[0]);
        words.push_back(core::joinStrings(letters, ""));
    }
    return core::joinStrings(words, " ");
}

} // namespace mivora::collections
