#include "serve/reply.hpp"

#include "dattool/tools/json_writer.hpp"

namespace serve {

Answer<Reply> json_reply(const tools::doc::Value& document) {
    auto text = tools::json::write_pretty(document);
    if (!text) return damaged(app::Failure::message(text.error().message).with_context("could not write JSON"));
    return json_text_reply(std::move(*text));
}

Reply json_text_reply(std::string text) {
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    Reply reply;
    reply.content_type = kJsonType;
    reply.text = std::move(text);
    return reply;
}

Reply error_reply(const ApiError& error) {
    const auto& chain = error.failure.chain();
    tools::doc::Array causes;
    for (std::size_t i = 1; i < chain.size(); ++i) causes.emplace_back(chain[i]);
    const tools::doc::Object document = {{"error", chain.front()}, {"causes", std::move(causes)}};
    // Messages come from the library and the command line's own texts; a
    // path or label in them that is not valid UTF-8 must not hide the error.
    auto text = tools::json::write_pretty(document);
    Reply reply = json_text_reply(text ? std::move(*text) : R"({"error": "the error report is not valid UTF-8", "causes": []})");
    reply.status = error.status;
    return reply;
}

int lookup_status(const dat::DatError& error) {
    switch (error.kind()) {
        case dat::DatErrorKind::NotFound: return 404;
        case dat::DatErrorKind::InvalidNamespace:
        case dat::DatErrorKind::Other: return 400;
        default: return kDamaged;
    }
}

}  // namespace serve
