/*
 * Gives each test its own folder under the system's temporary directory, named after suite, test
 * and process id, and deletes it with the object.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os_facts.hpp"
#include "platform/app_data_dir.hpp"

namespace qova::test_support {

// A fresh directory for the running test, removed afterwards; also usable as the
// application data directory.
class TempDir {
public:
    TempDir() {
        // This is null outside a running test, so a TempDir must be created within one.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_path = std::filesystem::temp_directory_path() / ("qova-" + std::string(info->test_suite_name()) + "-" +
                                                           info->name() + "-" + std::to_string(process_id()));
        // A process id can come round again, so leftovers under the same name are cleared first.
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code error;
        // A folder left read-only would keep its entries from being removed.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, error);
        std::filesystem::remove_all(m_path, error);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    DataDirResolver resolver() const {
        // The lambda holds its own copy of the path, so it may outlive this object.
        return [path = m_path]() -> Result<std::filesystem::path> {
            std::filesystem::create_directories(path);
            return path;
        };
    }

private:
    std::filesystem::path m_path;
};

}  // namespace qova::test_support
