// Runs engine stages directly on a document built by a test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "Recorder.h"
#include "support/FileContents.h"
#include "support/PsdBuilder.h"
#include "support/TempFolder.h"

struct EngineFixture : ::testing::Test {
    belvix::testing::TempFolder dir;
    belvix::NotificationCenter center;
    Recorder recorder{center};
    belvix::Repair repair{center};
    std::string work;

    // Opens `bytes` as the run's input, with a fresh work folder, as the run
    // does before its first stage.
    void open(const belvix::testing::Bytes& bytes, const std::string& name = "doc.psd") {
        repair.filePath = dir.file(name, bytes);
        repair.fileHandle = belvix::ReadHandle(repair.filePath);
        repair.fileSize = int64_t(bytes.size());
        work = dir.path() + "/work";
        std::filesystem::create_directories(work);
        repair.recoverFileLocationField = work;
        repair.tempLocation = work;
        repair.fileName = name;
    }
    // A whole run.
    void run(const belvix::testing::Bytes& bytes, const std::string& name = "doc.psd") {
        work = dir.path() + "/work";
        repair.repairFileAtPath_andSaveAtPath(dir.file(name, bytes), work);
    }
    belvix::testing::Bytes workFile(const std::string& name) const {
        return belvix::testing::readFile(work + "/" + name);
    }
    bool workHas(const std::string& name) const { return std::filesystem::exists(work + "/" + name); }
};
