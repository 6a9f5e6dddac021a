#pragma once

// A lock per file, within this process: saves of one file take turns, so that one save
// clearing the file's stale temporary files can never remove the one another thread is
// about to rename. A file is named by its folder's identity, so that two spellings of
// one folder share a lock.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace qova::platform {

class FileLock {
public:
    explicit FileLock(std::string file_key) {
        {
            std::lock_guard guard(table().mutex);
            m_entry = table().entries.try_emplace(std::move(file_key)).first;
            ++m_entry->second.users;
        }
        m_entry->second.mutex.lock();
    }
    ~FileLock() {
        m_entry->second.mutex.unlock();
        std::lock_guard guard(table().mutex);
        if (--m_entry->second.users == 0) table().entries.erase(m_entry);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    struct Entry {
        std::mutex mutex;
        std::size_t users = 0;
    };
    struct Table {
        std::mutex mutex;
        std::map<std::string, Entry> entries;
    };
    static Table& table() {
        static Table instance;
        return instance;
    }

    std::map<std::string, Entry>::iterator m_entry;
};

}  // namespace qova::platform
