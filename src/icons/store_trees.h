// The icon cache's entries and the system-app proxy records read from a parsed
// JSON tree: the parser's road when the quick reader declines a stored
// document, and the road the tests and fuzz targets hold the quick reader to.
// Apart from the records' own headers, so that only these readers carry the
// JSON library.
#pragma once

#include "core/json.h"
#include "core/json_decoding.h"
#include "icons/icon_cache.h"
#include "icons/system_app_proxies.h"

namespace mivora::icons {

// Requires the four mandatory keys with their types; the two optional ones may
// be absent or null. Throws otherwise.
IconCacheEntry iconCacheEntryFromTree(const core::Json& json);
IconCacheEntry iconCacheEntryFromTree(const core::JSONValue& json);

// Requires the four mandatory keys with their types and, when present and not
// null, "originalDockEntry" as standard Base64. Throws otherwise.
SystemProxyRecord systemProxyRecordFromTree(const core::Json& json);
SystemProxyRecord systemProxyRecordFromTree(const core::JSONValue& json);

} // namespace mivora::icons
