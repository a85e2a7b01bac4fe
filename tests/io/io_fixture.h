#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mount.h>
#endif

namespace fs = std::filesystem;

// A path as the io layer takes it: UTF-8 on Windows, the bytes themselves elsewhere.
inline std::string text(const fs::path &path)
{
    const std::u8string bytes = path.u8string();
    return std::string(bytes.begin(), bytes.end());
}

#ifdef _WIN32
inline const std::string kDevice = "NUL";
#else
inline const std::string kDevice = "/dev/null";
#endif

// A fresh folder of its own for each test, removed afterwards.
class TempFolder
{
public:
    TempFolder()
    {
        std::random_device random;
        m_path = fs::temp_directory_path() / ("tst_io-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(m_path);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const fs::path &path() const { return m_path; }
    std::string operator/(const std::string &name) const { return text(m_path / fs::u8path(name)); }

private:
    fs::path m_path;
};

inline void writeBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string readBytes(const std::string &path)
{
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporaries a failed replacement must not leave behind.
inline std::vector<std::string> leftovers(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".quilvar-", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

// Symbolic links may need a privilege on Windows: a test that needs one says so and skips.
inline bool makeLink(const fs::path &target, const fs::path &link)
{
#ifdef _WIN32
    // libstdc++ makes no links on Windows.
    const DWORD flags = (fs::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0)
        | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    return ::CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), flags) && fs::is_symlink(link);
#else
    std::error_code error;
    if (fs::is_directory(target))
        fs::create_directory_symlink(target, link, error);
    else
        fs::create_symlink(target, link, error);
    return !error;
#endif
}

#define SKIP_WITHOUT_LINK(target, link)                                                                      \
    if (!makeLink(target, link))                                                                             \
    GTEST_SKIP() << "symbolic links cannot be made here"

// A real small file system, so that a full disk is the system's own answer. Here a tmpfs is
// mounted for the test (root only); the Windows build under Wine is given such a folder,
// mounted by the script that runs it, in QUILVAR_IO_SMALL_VOLUME.
class SmallVolume
{
public:
    explicit SmallVolume(const TempFolder &scratch)
    {
        if (const char *given = std::getenv("QUILVAR_IO_SMALL_VOLUME"); given && *given) {
            m_path = fs::u8path(given) / scratch.path().filename();
            std::error_code error;
            m_ready = fs::create_directory(m_path, error);
            m_given = true;
            return;
        }
#ifndef _WIN32
        m_path = scratch.path() / "volume";
        fs::create_directory(m_path);
        m_ready = ::mount("tmpfs", m_path.c_str(), "tmpfs", 0, "size=1m,nr_inodes=64") == 0;
#endif
    }
    ~SmallVolume()
    {
        std::error_code ignored;
        if (m_given)
            fs::remove_all(m_path, ignored);
#ifndef _WIN32
        else if (m_ready)
            ::umount2(m_path.c_str(), MNT_DETACH);
#endif
    }
    SmallVolume(const SmallVolume &) = delete;
    SmallVolume &operator=(const SmallVolume &) = delete;

    bool ready() const { return m_ready; }
    const fs::path &path() const { return m_path; }
    std::string operator/(const std::string &name) const { return text(m_path / name); }

    // Fills what is left with one file, in small pieces, until the system refuses.
    void fill()
    {
        FILE *out = std::fopen(text(m_path / "filler").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        const std::string piece(4096, 'f');
        while (std::fwrite(piece.data(), 1, piece.size(), out) == piece.size() && std::fflush(out) == 0) {
        }
        std::fclose(out);
    }

private:
    fs::path m_path;
    bool m_ready = false;
    bool m_given = false;
};

#define SKIP_UNLESS_READY(volume)                                                                            \
    if (!(volume).ready())                                                                                   \
    GTEST_SKIP() << "no small volume: mounting a tmpfs needs root, or set QUILVAR_IO_SMALL_VOLUME"
