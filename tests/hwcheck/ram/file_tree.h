// SPDX-License-Identifier: Apache-2.0
// A directory tree of the test's own making, removed at the end: files the
// code under test reads in place of the kernel's.
#ifndef HWCHECK_TESTS_RAM_FILE_TREE_H
#define HWCHECK_TESTS_RAM_FILE_TREE_H

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

class FileTree {
public:
    FileTree() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("hwcheck-tree-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~FileTree() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    FileTree(const FileTree&) = delete;
    FileTree& operator=(const FileTree&) = delete;

    std::string root() const { return path_.string(); }

    // relative is like "sys/fs/cgroup/memory.max"; the directories are made.
    void Write(const std::string& relative, const std::string& text) const {
        std::filesystem::path file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    // A directory where a file is expected: it opens, and reading it fails,
    // also for root (whom permissions do not stop).
    void Unreadable(const std::string& relative) const {
        std::filesystem::create_directories(path_ / relative);
    }

private:
    std::filesystem::path path_;
};

#endif  // HWCHECK_TESTS_RAM_FILE_TREE_H
