/*
 * Makes CD images in a temporary folder before the tests run and publishes their paths, joined by
 * colons, in the environment variable QUENBAR_TEST_CD_IMAGES.
 */
#include "CdTestImages.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace cdtest {
namespace {

testsupport::CdImages g_images;

class CdImagesEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_dir = std::make_unique<testsupport::TempDir>();
        g_images = testsupport::MakeCdImages(m_dir->path());
        // The order gives the drive numbers of the enum: sine 0, plain 1, missing 2, data 3.
        const std::string list = g_images.sine + ":" + g_images.plain + ":" + g_images.missing + ":" + g_images.data;
        setenv("QUENBAR_TEST_CD_IMAGES", list.c_str(), 1);
    }
    void TearDown() override { m_dir.reset(); }

private:
    std::unique_ptr<testsupport::TempDir> m_dir;
};
const auto* const kImages = ::testing::AddGlobalTestEnvironment(new CdImagesEnvironment);

} // namespace

const testsupport::CdImages& Images()
{
    return g_images;
}

} // namespace cdtest
