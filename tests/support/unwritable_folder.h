// A gateway's log folder that stops taking new files for a while, as an operator meets it:
// the disk remounted read-only after an I/O error, or a clean-up that leaves a file where the
// folder was. Both bind root, as the suites run in CI.
//
//   - read_only: a read-only bind mount of the folder over itself, in this process's own
//     mount namespace (made at construction: a gateway started after shares it). Files
//     already open write on; no file can be made or renamed. Where mounting is not
//     permitted, a folder without write permission stands in for a caller that is not
//     root, and a file in the folder's place for root;
//   - replaced_by_file: the folder and its files removed and a file put in its place;
//     made writable again by removing the file (the logs make the folder again).
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace qel_test
{

class unwritable_folder
{
  public:
    enum how
    {
        read_only,
        replaced_by_file,
        without_write_permission, // the stand-in for a read-only mount, chosen by the class
    };

    unwritable_folder(const std::string &folder, how way) : m_folder(folder), m_how(way)
    {
        if (way != read_only)
            return;
        m_mountable =
            unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        if (!m_mountable)
            m_how = geteuid() != 0 ? without_write_permission : replaced_by_file;
    }
    ~unwritable_folder() { make_writable(); }
    unwritable_folder(const unwritable_folder &) = delete;
    unwritable_folder &operator=(const unwritable_folder &) = delete;

    // How the folder is made unwritable here, for the test's record.
    std::string way() const
    {
        return m_how == read_only                  ? "a read-only bind mount"
               : m_how == without_write_permission ? "a folder without write permission"
                                                   : "a file in the folder's place";
    }
    // The error a new file in the folder meets.
    int expected_error() const
    {
        return m_how == read_only ? EROFS : m_how == without_write_permission ? EACCES : ENOTDIR;
    }

    bool make_unwritable()
    {
        if (m_blocked)
            return true;
        if (m_how == read_only)
            m_blocked =
                mount(m_folder.c_str(), m_folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                mount(nullptr, m_folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        else if (m_how == without_write_permission)
            m_blocked = chmod(m_folder.c_str(), 0500) == 0;
        else
            m_blocked = run_process({"/bin/rm", "-rf", m_folder}, "/", qel_test::k_wait_ms).exit_code == 0 &&
                        write_plain_file();
        return m_blocked;
    }
    bool make_writable()
    {
        if (!m_blocked)
            return true;
        if (m_how == read_only)
            m_blocked = umount2(m_folder.c_str(), MNT_DETACH) != 0;
        else if (m_how == without_write_permission)
            m_blocked = chmod(m_folder.c_str(), 0700) != 0;
        else
            m_blocked = unlink(m_folder.c_str()) != 0;
        return !m_blocked;
    }

  private:
    bool write_plain_file() const
    {
        FILE *file = fopen(m_folder.c_str(), "w");
        if (file == nullptr)
            return false;
        fputs("not a folder\n", file);
        return fclose(file) == 0;
    }

    std::string m_folder;
    how m_how;
    bool m_mountable = false;
    bool m_blocked = false;
};

} // namespace qel_test
