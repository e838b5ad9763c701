// Without disc images named for tests, a machine without CD drives has none.
#include "basscd.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(AudioCdWithoutImages, NoDrives)
{
    unsetenv("QUENBAR_TEST_CD_IMAGES");
    BASS_CD_INFO info{};
    EXPECT_FALSE(BASS_CD_GetInfo(0, &info));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
    EXPECT_EQ(BASS_CD_GetTracks(0), DWORD(-1));
}
