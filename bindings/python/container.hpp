#pragma once
// dattool.Container: an open container that close() (or the end of a `with`
// block) releases. Every call takes a share of the C++ Container before it
// lets go of the GIL, and each iterator and entry holds one too, so a
// close() from another thread, or an iterator outliving its container's
// close(), never leaves a reader on freed memory: the file is released once
// the last share goes, and from close() on every use raises dattool.Error.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bindings.hpp"
#include "dattool/dat/container.hpp"

namespace dattool_python {

using SharedContainer = std::shared_ptr<const dat::Container>;

class OpenContainer {
public:
    OpenContainer(dat::Container container, std::string path)
        : container_(std::make_shared<const dat::Container>(std::move(container))), path_(std::move(path)) {}

    // The container, shared for the length of one call; raises once closed.
    SharedContainer share() const;
    bool closed() const { return !container_; }
    void close() { container_.reset(); }
    // The path as it was given to open(), for messages.
    const std::string& path() const { return path_; }

private:
    SharedContainer container_;
    std::string path_;
};

// Adds unpack() and verify() to the class.
void define_workflow_methods(py::class_<OpenContainer>& container);

}  // namespace dattool_python
