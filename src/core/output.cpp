/*
 * Writes command output to standard output or standard error and flushes after each call. Every
 * text passes through write(), which sends it unchanged when it is valid UTF-8 and sends a
 * repaired copy otherwise. showReply chooses between the reply's pretty JSON document and its
 * text.
 */
#include "core/output.h"

#include "core/json_writer.h"
#include "core/reply.h"
#include "core/text.h"

#include <cstdio>
#include <string>

namespace mivora::core {

namespace {

// Whatever a command composes from outside text, what it prints is valid UTF-8.
void write(std::FILE* stream, std::string_view text) {
    if (isValidUTF8(text)) {
        std::fwrite(text.data(), 1, text.size(), stream);
    } else {
        std::string repaired = validUTF8(text);
        std::fwrite(repaired.data(), 1, repaired.size(), stream);
    }
}

} // namespace

void printText(std::string_view text) {
    write(stdout, text);
    std::fflush(stdout);
}

void printLine(std::string_view line) {
    write(stdout, line);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void showReply(const Reply& reply, bool json) {
    if (json) {
        PrettyJSONWriter writer;
        reply.write(writer);
        // The JSON document gets a trailing line break from printLine; the text form is printed as
        // it is, since it carries its own breaks.
        printLine(writer.text());
    } else {
        printText(reply.text());
    }
}

bool standardOutputWritten() {
    // The stream's error flag persists, so a write that failed on any earlier call is reported
    // here too, after a final flush.
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

void printErrorText(std::string_view text) {
    write(stderr, text);
    std::fflush(stderr);
}

} // namespace mivora::core
