// A tale in a private temporary work folder and figure folder, with the ids of a fresh run.
#pragma once

#include "Files.h"
#include "FolderGlobals.h"
#include "TestUtil.h"
#include "xTale.h"

#include <gtest/gtest.h>

#include <memory>

class TaleFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        MaxPageId = 0;
        MaxFigureId = 0;
        ThumbWidth = 59;
        ThumbHeight = 42;
        tale = std::make_unique<TxTale>();
    }
    void TearDown() override {
        tale.reset();
        AttachedTale = nullptr;
    }

    TTempDir dir;
    TFolderGlobals folders{dir.Path(), dir.Path(), dir / "VimbraTale/"};
    std::unique_ptr<TxTale> tale;
};
