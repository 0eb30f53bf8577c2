/*
 * Separates a library's failed precondition from the tool's own errors, so userMessage shows
 * either the error's text or a fixed internal-error line.
 */
#include "core/errors.h"

#include <functional>
#include <nlohmann/json.hpp> // its exceptions
#include <optional>
#include <typeinfo>
#include <variant>

namespace mivora::core {

namespace {

// std::logic_error covers the out_of_range that map::at throws; MessageError types derive from
// runtime_error, so they never match.
bool isLibraryFault(const std::exception& error) {
    return dynamic_cast<const std::logic_error*>(&error) ||
           dynamic_cast<const nlohmann::json::exception*>(&error) ||
           dynamic_cast<const std::bad_optional_access*>(&error) ||
           dynamic_cast<const std::bad_variant_access*>(&error) ||
           dynamic_cast<const std::bad_function_call*>(&error) || dynamic_cast<const std::bad_cast*>(&error);
}

} // namespace

std::string userMessage(const std::exception& error) {
    if (isLibraryFault(error)) return "Internal error: the command stopped before it finished.";
    return error.what();
}

} // namespace mivora::core
