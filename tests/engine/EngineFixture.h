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

    // Opens `bytes` as the run's input, with a fresh work folder: the run's
    // own set-up before its first stage.
    void open(const belvix::testing::Bytes& bytes, const std::string& name = "doc.psd") {
        work = dir.path() + "/work";
        belvix::Repair::TestAccess::prepareRun(repair, dir.file(name, bytes), work);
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
