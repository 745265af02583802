/*
 * Pins down the texts shown for batch errors and how the errors behave as values. A table covers
 * kind, payload and message, and separate tests cover the apostrophe's bytes, catching through the
 * standard base class and equality. The table rows stand in the order of allBatchErrorKinds, so
 * the two must be extended together.
 */
#include "BatchError.hpp"

#include <gtest/gtest.h>

using namespace tesmo;

TEST(BatchError, EachCaseHasItsText) {
    const struct {
        BatchError error;
        BatchError::Kind kind;
        const char* payload;
        const char* text;
    } cases[] = {
        {BatchError::unsupported("notes.txt"), BatchError::Kind::unsupported, "notes.txt",
         "Unsupported file type: notes.txt"},
        {BatchError::noAudio("clip.mov"), BatchError::Kind::noAudio, "clip.mov", "clip.mov has no audio track"},
        {BatchError::tooShort("blip.wav"), BatchError::Kind::tooShort, "blip.wav",
         "blip.wav is too short (under 0.1 s)"},
        {BatchError::decode("Invalid data found when processing input"), BatchError::Kind::decode,
         "Invalid data found when processing input",
         "Couldn\u2019t read the file: Invalid data found when processing input"},
        {BatchError::encode("cannot allocate a buffer"), BatchError::Kind::encode, "cannot allocate a buffer",
         "Couldn\u2019t save the result: cannot allocate a buffer"},
        {BatchError::missingModel("tesmo-general"), BatchError::Kind::missingModel, "tesmo-general",
         "Model not found: tesmo-general"},
    };
    // Stops the test when a kind has no row, before the loop uses one index for both lists.
    ASSERT_EQ(std::size(cases), allBatchErrorKinds.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.kind(), allBatchErrorKinds[i]);
        EXPECT_EQ(c.error.payload(), c.payload);
        EXPECT_STREQ(c.error.what(), c.text);
    }
}

TEST(BatchError, ApostropheIsTypographic) {
    const std::string text = BatchError::decode("x").what();
    // "Couldn" takes six bytes and the apostrophe U+2019 three in UTF-8, which makes the nine
    // compared here.
    EXPECT_EQ(text.substr(0, 9), "Couldn\xE2\x80\x99");
}

TEST(BatchError, CaughtAsRuntimeErrorAndComparedByCaseAndPayload) {
    try {
        throw BatchError::noAudio("a.mp4");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "a.mp4 has no audio track");
    }
    EXPECT_EQ(BatchError::decode("x"), BatchError::decode("x"));
    // The first pair differs only in its kind and the second only in its payload; either must be
    // enough to make two errors unequal.
    EXPECT_FALSE(BatchError::decode("x") == BatchError::encode("x"));
    EXPECT_FALSE(BatchError::decode("x") == BatchError::decode("y"));
}
