// A temporary folder for tests that write files, removed with what it holds.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class TempFolder {
public:
    TempFolder()
    {
        char name[] = "/tmp/imagefiles.XXXXXX";
        EXPECT_NE(mkdtemp(name), nullptr);
        m_Path = name;
    }
    ~TempFolder()
    {
        for (const std::string& name : Names())
            unlink(Path(name).c_str());
        rmdir(m_Path.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string Path(const std::string& name) const { return m_Path + "/" + name; }

    // The names in the folder, hidden ones included.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir(m_Path.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            closedir(dir);
        }
        return names;
    }

    // The bytes of a file in the folder; empty when it is missing.
    std::vector<uint8_t> Read(const std::string& name) const
    {
        std::vector<uint8_t> bytes;
        if (FILE* file = std::fopen(Path(name).c_str(), "rb")) {
            int c;
            while ((c = std::fgetc(file)) != EOF)
                bytes.push_back(static_cast<uint8_t>(c));
            std::fclose(file);
        }
        return bytes;
    }

    bool Exists(const std::string& name) const { return access(Path(name).c_str(), F_OK) == 0; }

private:
    std::string m_Path;
};
