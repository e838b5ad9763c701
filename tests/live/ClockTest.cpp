// The clock's texts: strftime under the locale, and what the panel shows after construction.
#include "LiveFixture.h"

#include "live/Clock.h"
#include "widgets/SpecialStaticText.h"

#include <wx/stattext.h>

#include <clocale>
#include <string>

using namespace livetest;

namespace {

// Sets LC_TIME for the scope of a test, as the application's locale would.
class TimeLocale {
public:
    // Passing null only asks for the current locale. The answer is copied into a string because a
    // later setlocale may overwrite the buffer it points to. If the named locale is not installed,
    // setlocale returns null, `ok` becomes false and the locale stays as it was.
    explicit TimeLocale(const char* name) : previous(std::setlocale(LC_TIME, nullptr)) { ok = std::setlocale(LC_TIME, name); }
    ~TimeLocale() { std::setlocale(LC_TIME, previous.c_str()); }
    bool ok = false;

private:
    std::string previous;
};

} // namespace

TEST(ClockText, PatternsUnderTheLocale)
{
    // Years count from 1900 and months from 0, so 121 and 2 mean March 2021. The weekday is set by
    // hand, since strftime prints the field and does not work it out from the date.
    std::tm moment{};
    moment.tm_year = 2021 - 1900;
    moment.tm_mon = 2;
    moment.tm_mday = 5;
    moment.tm_wday = 5;
    moment.tm_hour = 19;
    moment.tm_min = 8;
    moment.tm_sec = 9;
    struct Case {
        const char* locale;
        const char* date;
        const char* time;
    };
    const Case cases[] = {
        {"en_US.UTF-8", "Friday, 05. March 2021", "07:08:09 PM"},
        {"C", "Friday, 05. March 2021", "19:08:09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // Restored at the end of each round, so the cases do not affect each other.
        TimeLocale locale(c.locale);
        ASSERT_TRUE(locale.ok);
        EXPECT_EQ(FormatClockText(moment, "%A, %d. %B %Y"), c.date);
        EXPECT_EQ(FormatClockText(moment, "%X"), c.time);
    }
}

TEST_F(LiveTest, ClockShowsTheTimeAtOnceAndStoresNothing)
{
    auto* clock = NewModule<QuenbarModuleClock>();
    EXPECT_EQ(clock->GetTitle(), "Clock");
    EXPECT_NE(clock->dateText->GetLabel(), "heute der xx.xx.2012");
    EXPECT_NE(clock->timeText->GetLabel(), "19:00:00");
    EXPECT_TRUE(clock->timer.IsRunning());

    // Only the date is compared, as the seconds could move on between the two readings.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(clock->dateText->GetLabel(), FormatClockText(local, "%A, %d. %B %Y"));

    // The next tick writes the time again.
    clock->timeText->SetLabel("placeholder");
    EXPECT_TRUE(guitest::RunUntil([&] { return clock->timeText->GetLabel() != "placeholder"; }));

    clock->HandleCommand(qbrModuleCommand{"anything", true, 1, 1.0f, "x"});
    clock->SaveSettings(false);
    // Neither the command nor saving may leave a settings row behind.
    EXPECT_TRUE(Rows(clock->GetKey()).empty());
}
