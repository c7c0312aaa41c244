#pragma once
// What the end-to-end tests of unpack, convert, verify and the streaming
// zra-pack share: containers built for them, runs in a working directory,
// and a folder's contents as one comparable value.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/dat_builder.hpp"
#include "support/process.hpp"
#include "support/samples.hpp"

namespace workflow_test {

// Every entry below `root` by its relative path: a regular file's bytes, a
// directory as "<dir>", a symbolic link as "-> target".
std::map<std::string, std::string> folder_tree(const std::filesystem::path& root);

// Writes the sample dataset's DAT into `dir` under its own name.
std::filesystem::path write_sample(const std::filesystem::path& dir, const support::SampleDataset& sample);

// A DAT of `count` files of varied types and sizes (some empty, some
// spanning many blocks, every seventh LRS-compressed) in a directory tree
// several levels deep. Dataset 1 uses portal ids, dataset 2 cell ids.
support::DatBuilder varied_dat(std::size_t count, std::uint32_t dataset);

// A portal DAT of twenty 3000-byte files 0x06000000..13 in which the block
// chain of `broken` leads out of the file.
dat::Bytes dat_with_broken_chain(std::uint32_t broken);

// Runs dat-tool in `dir`.
support::RunResult run_in(const std::filesystem::path& dir, const std::vector<std::string>& args);

// The status, then stdout and stderr, for one readable failure message.
std::string outcome(const support::RunResult& run);

}  // namespace workflow_test
