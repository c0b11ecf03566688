// Files by descriptor with open/write/close, stat, rename and glob.
#include "platform/core/pf_file.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int pf_file_create(const char *path)
{
    // Only the owner may read or write the file; O_TRUNC empties a file already there, and
    // O_CLOEXEC keeps the descriptor out of any program the process execs.
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

static int pf_file_create_for_update(const char *path)
{
    // O_RDWR rather than O_WRONLY, because fdopen needs a descriptor whose access covers the "w+b"
    // mode asked for.
    return open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

FILE *pf_file_create_stream(const char *path)
{
    int descriptor = pf_file_create_for_update(path);
    if (descriptor < 0)
        return nullptr;
    // fdopen does not truncate again; the stream starts at offset 0 of the file just emptied.
    FILE *stream = fdopen(descriptor, "w+b");
    if (stream == nullptr)
    {
        // errno is saved across close so the caller sees why fdopen failed, not close's result.
        int error = errno;
        close(descriptor);
        errno = error;
    }
    return stream;
}

bool pf_file_write_all(int descriptor, const void *data, size_t length)
{
    const char *text = static_cast<const char *>(data);
    while (length > 0)
    {
        ssize_t written = write(descriptor, text, length);
        // An interrupted write is retried; a zero-byte write also ends the loop, so a file that
        // takes nothing cannot spin it forever.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

void pf_file_close(int descriptor)
{
    if (descriptor >= 0)
        close(descriptor);
}

bool pf_file_exists(const char *path)
{
    struct stat status;
    return stat(path, &status) == 0;
}

pf_file_read_result pf_file_read_regular(const char *path, void *buffer, size_t size, size_t *length)
{
    *length = 0;
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return errno == ENOENT ? PF_FILE_MISSING : PF_FILE_UNREADABLE;
    struct stat about;
    if (fstat(descriptor, &about) != 0)
    {
        const int error = errno;
        close(descriptor);
        errno = error;
        return PF_FILE_UNREADABLE;
    }
    // The type is taken by fstat of the opened descriptor, so it is checked on what was actually
    // opened.
    if (!S_ISREG(about.st_mode))
    {
        close(descriptor);
        return PF_FILE_NOT_REGULAR;
    }
    // A file longer than `size` yields exactly `size` bytes; a read of 0 marks end of file.
    while (*length < size)
    {
        const ssize_t n = read(descriptor, static_cast<char *>(buffer) + *length, size - *length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            const int error = errno;
            close(descriptor);
            errno = error;
            return PF_FILE_UNREADABLE;
        }
        if (n == 0)
            break;
        *length += static_cast<size_t>(n);
    }
    close(descriptor);
    return PF_FILE_READ;
}

bool pf_file_other_than_regular(const char *path)
{
    struct stat about;
    return stat(path, &about) == 0 && !S_ISREG(about.st_mode);
}

int pf_file_rename(const char *from, const char *to)
{
    return rename(from, to);
}

bool pf_file_rename_no_replace(const char *from, const char *to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    // Only EINVAL or ENOSYS mean the flag is unsupported; any other error, EEXIST included, is
    // returned as it is.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link refuses an existing name just the same.
    if (link(from, to) != 0)
        return false;
    return unlink(from) == 0;
}

bool pf_file_still_named(int descriptor, const char *path)
{
    struct stat opened, named;
    return fstat(descriptor, &opened) == 0 && stat(path, &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

int pf_file_find(const char *pattern, std::vector<std::string> *paths)
{
    paths->clear();
    glob_t found;
    std::memset(&found, 0, sizeof found);
    // GLOB_NOMATCH returns 0 with `paths` left empty.
    const int rc = glob(pattern, GLOB_NOSORT, nullptr, &found);
    if (rc == 0)
        paths->assign(found.gl_pathv, found.gl_pathv + found.gl_pathc);
    globfree(&found);
    return rc == 0 || rc == GLOB_NOMATCH ? 0 : -1;
}
