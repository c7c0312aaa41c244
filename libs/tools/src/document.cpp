#include "dattool/tools/document.hpp"

namespace tools::doc {

// A value goes into the innermost open container, under the last key when
// that is an object, or becomes the whole document.
void Builder::value(Value value) {
    if (open_.empty()) {
        root_ = std::move(value);
        return;
    }
    auto& data = open_.back().value.data();  // an object or an array: open() made it
    if (auto* object = std::get_if<Object>(&data)) {
        object->push_back({std::move(key_), std::move(value)});
        key_.clear();
    } else {
        std::get<Array>(data).push_back(std::move(value));
    }
}

void Builder::open(Value container) {
    open_.push_back({std::move(key_), std::move(container)});
    key_.clear();
}

void Builder::close() {
    if (open_.empty()) return;  // nothing open
    Open done = std::move(open_.back());
    open_.pop_back();
    key_ = std::move(done.key);
    value(std::move(done.value));
}

}  // namespace tools::doc
