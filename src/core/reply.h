// What a command answers. Its run() decides and returns the reply; the frame
// shows it once, as one pretty JSON document with --json and as text without,
// both rendered from the same record so that the two cannot disagree.
#pragma once

#include <string>
#include <utility>

namespace mivora::core {

class PrettyJSONWriter;

class Reply {
public:
    virtual ~Reply() = default;
    // The --json document, its keys in the pretty form's sorted order.
    virtual void write(PrettyJSONWriter& writer) const = 0;
    // What a person reads, line breaks included; empty prints nothing.
    virtual std::string text() const = 0;
    // The run's exit status once the reply is shown: a refusal is answered, then fails.
    virtual int exitStatus() const { return 0; }
};

// The reply of a command that takes no --json: only its text is ever shown.
class TextOnlyReply : public Reply {
public:
    void write(PrettyJSONWriter& /*writer*/) const final {}
};

// A command's answer that it will not do what was asked (the output exists,
// the document does not decode): its text is shown, then the run ends with 1.
class Refusal final : public TextOnlyReply {
public:
    explicit Refusal(std::string text) : text_(std::move(text)) {}
    std::string text() const override { return text_; }
    int exitStatus() const override { return 1; }

private:
    std::string text_;
};

// Shows `reply` on standard output in the form asked for.
void showReply(const Reply& reply, bool json);

} // namespace mivora::core
