#pragma once

// Saves of one file take turns, so that one save clearing the file's stale temporary
// files can never remove the one another thread is about to rename. The backend names
// the file by its folder's identity, so that two spellings of one folder share a turn.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace qova::platform {

class SaveTurn {
public:
    explicit SaveTurn(std::string file_key) {
        {
            std::lock_guard guard(table().mutex);
            m_entry = table().entries.try_emplace(std::move(file_key)).first;
            ++m_entry->second.users;
        }
        m_entry->second.mutex.lock();
    }
    ~SaveTurn() {
        m_entry->second.mutex.unlock();
        std::lock_guard guard(table().mutex);
        if (--m_entry->second.users == 0) table().entries.erase(m_entry);
    }
    SaveTurn(const SaveTurn&) = delete;
    SaveTurn& operator=(const SaveTurn&) = delete;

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
