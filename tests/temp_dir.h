#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A folder of its own for one test, removed with everything in it. Paths
// go in and out in UTF-8, as the tests hand them to the file functions.
class TempDir {
public:
    // Under base: the system's temporary folder, or one on disk for files
    // too large for a tmpfs.
    explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path())
    {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = base / ("comparer-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) {
                path_ = candidate;
                return;
            }
        }
        throw std::runtime_error("no temporary folder could be made");
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    std::string Path(const std::string& name) const { return Utf8(path_ / FromUtf8(name)); }

    std::string Write(const std::string& name, const std::string& bytes) const
    {
        std::string file = Path(name);
        std::ofstream(FromUtf8(file), std::ios::binary) << bytes;
        return file;
    }

    // A file of size bytes with holes but for the bytes given at their
    // offsets: as large as a test needs, at no cost in disk space.
    std::string WriteSparse(const std::string& name, std::int64_t size,
                            const std::vector<std::pair<std::int64_t, char>>& bytes) const
    {
        std::string file = Path(name);
        std::ofstream(FromUtf8(file), std::ios::binary).close();
        std::filesystem::resize_file(FromUtf8(file), static_cast<std::uintmax_t>(size));
        std::fstream out(FromUtf8(file), std::ios::binary | std::ios::in | std::ios::out);
        for (const auto& [offset, byte] : bytes) {
            out.seekp(offset);
            out.put(byte);
        }
        return file;
    }

    static std::filesystem::path FromUtf8(const std::string& text)
    {
        return std::filesystem::path(std::u8string(text.begin(), text.end()));
    }

    static std::string Utf8(const std::filesystem::path& path)
    {
        std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    }

private:
    std::filesystem::path path_;
};
