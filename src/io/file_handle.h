#pragma once

// Errors throughout this layer are errno values; the Windows half maps its own codes onto
// them, so callers name a failure the same way on every system.

namespace io {

#ifdef _WIN32
using Native = void *; // a HANDLE
inline constexpr Native kNoHandle = nullptr;
#else
using Native = int;
inline constexpr Native kNoHandle = -1;
#endif

// Owns an open file or folder and closes it when it goes.
class FileHandle
{
public:
    FileHandle() = default;
    explicit FileHandle(Native handle) : m_handle(handle) {}
    ~FileHandle() { close(); }
    FileHandle(FileHandle &&other) noexcept : m_handle(other.release()) {}
    FileHandle &operator=(FileHandle &&other) noexcept
    {
        if (this != &other) {
            close();
            m_handle = other.release();
        }
        return *this;
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    bool isOpen() const { return m_handle != kNoHandle; }
    Native native() const { return m_handle; }
    Native release()
    {
        const Native handle = m_handle;
        m_handle = kNoHandle;
        return handle;
    }
    // 0, or the error of the close: on some file systems the last write fails only here.
    int close();

private:
    Native m_handle = kNoHandle;
};

} // namespace io
