// The calendar reader: files written by the test with folded lines, nested components,
// recurrence ids, time zones, the size limit, bad UTF-8, and random bytes.

#include "context/ics.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::context::ics {
namespace {

namespace fs = std::filesystem;

// A calendar holding the given lines, CRLF line ends as calendar programs write them.
std::string calendar(std::initializer_list<std::string_view> lines) {
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
  for (std::string_view l : lines) {
    out += l;
    out += "\r\n";
  }
  return out + "END:VCALENDAR\r\n";
}

Event parsed(const std::string& text) {
  auto e = parse(text);
  EXPECT_TRUE(e) << text;
  return e ? *e : Event{};
}

TEST(CalendarReader, TheFirstEventWithItsFields) {
  const auto e = parsed(
      calendar({"BEGIN:VTIMEZONE", "TZID:Asia/Seoul", "BEGIN:STANDARD", "DTSTART:19700101T000000",
                "END:STANDARD", "END:VTIMEZONE", "BEGIN:VEVENT", "UID:1",
                "SUMMARY:Weekly   sync\\, Q3\\nplanning", "DTSTART;TZID=Asia/Seoul:20251104T093000",
                "ORGANIZER;CN=\"Kim, Minsu\":mailto:minsu@acme-labs.co.kr",
                "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;CN=Park Jiwoo (Design):mailto:"
                "jiwoo@orvel.com",
                "ATTENDEE;CN=Dana Lee:mailto:dana@gmail.com",
                "ATTENDEE;CUTYPE=ROOM;CN=Room 4F:mailto:room4f@acme-labs.co.kr",
                "ATTENDEE;CN=sam@orvel.com:mailto:sam@orvel.com",
                "DESCRIPTION:Agenda\\nReview the launch", "END:VEVENT"}));
  EXPECT_EQ(e.title, "Weekly sync, Q3 planning");
  EXPECT_EQ(e.attendees, (std::vector<std::string>{"Minsu Kim", "Park Jiwoo", "Dana Lee"}));
  EXPECT_EQ(e.companies, (std::vector<std::string>{"Acme Labs", "Orvel"}));
  EXPECT_EQ(e.agenda, "Agenda\nReview the launch");
  EXPECT_EQ(e.start, (Start{"2025-11-04", "09:30", false}));
}

TEST(CalendarReader, ByteOrderMarkCarriageReturnsAndFolding) {
  const std::string crlf =
      calendar({"BEGIN:VEVENT", "SUMMARY:Road", " map review",
                "DESCRIPTION:First line of the agenda that goes on and", "\t on", "END:VEVENT"});
  std::string lf = crlf;
  lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
  for (const std::string& text : {crlf, lf, "\xEF\xBB\xBF\xEF\xBB\xBF" + crlf}) {
    const auto e = parsed(text);
    EXPECT_EQ(e.title, "Roadmap review");
    EXPECT_EQ(e.agenda, "First line of the agenda that goes on and on");
  }
}

TEST(CalendarReader, NestedComponentsAreNotRead) {
  const auto e =
      parsed(calendar({"BEGIN:VEVENT", "BEGIN:VALARM", "SUMMARY:Reminder", "DESCRIPTION:Alarm text",
                       "BEGIN:X-INNER", "END:X-INNER", "END:VALARM", "END:VALARM",
                       "SUMMARY:", "SUMMARY:Board meeting", "END:VEVENT"}));
  EXPECT_EQ(e.title, "Board meeting");
  EXPECT_EQ(e.agenda, "");
}

TEST(CalendarReader, AChangedOccurrenceIsTakenOnlyWhenNothingElseIsThere) {
  EXPECT_EQ(parsed(calendar({"BEGIN:VEVENT", "SUMMARY:Moved", "RECURRENCE-ID:20251104T090000",
                             "END:VEVENT", "BEGIN:VEVENT", "SUMMARY:Series", "END:VEVENT"}))
                .title,
            "Series");
  EXPECT_EQ(parsed(calendar({"BEGIN:VEVENT", "SUMMARY:First", "RECURRENCE-ID:1", "END:VEVENT",
                             "BEGIN:VEVENT", "SUMMARY:Second", "RECURRENCE-ID:2", "END:VEVENT"}))
                .title,
            "First");
}

TEST(CalendarReader, NoCompleteEventIsNoEvent) {
  const std::string texts[] = {
      calendar({"BEGIN:VEVENT", "SUMMARY:Never ends"}),
      calendar({"BEGIN:VTODO", "SUMMARY:A task", "END:VTODO"}),
      calendar({"BEGIN:VEVENT ", "SUMMARY:Value not trimmed", "END:VEVENT"}),
      "",
      "\xEF\xBB\xBF",
  };
  for (const auto& text : texts) EXPECT_FALSE(parse(text)) << text;
  EXPECT_TRUE(parse("begin:vevent\nend:VEvent"));
}

TEST(CalendarReader, StartValues) {
  struct Case {
    std::string_view value;
    bool all_day;
    std::optional<Start> want;
  };
  const Case cases[] = {
      {"20251104", false, Start{"2025-11-04", std::nullopt, false}},
      {"20251104T093000", true, Start{"2025-11-04", std::nullopt, false}},
      {"20251104T093000Z", false, Start{"2025-11-04", "09:30", true}},
      {" 20251104T093000z ", false, Start{"2025-11-04", "09:30", true}},
      {"20251104T093000", false, Start{"2025-11-04", "09:30", false}},
      {"20251104T0930", false, Start{"2025-11-04", "09:30", false}},
      {"20251399", false, Start{"2025-13-99", std::nullopt, false}},
      {"2025-11-04", false, std::nullopt},
      // Not a date even where no time is read after it.
      {"2025-11-04", true, std::nullopt},
      {"abcdefgh", false, std::nullopt},
      {"2025110a", false, std::nullopt},
      {"20251104t093000", false, std::nullopt},
      {"20251104T093", false, std::nullopt},
      {"20251104X", false, std::nullopt},
      {"2025110", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(start_of(c.value, c.all_day), c.want) << c.value;

  // The property's own parameter, in any case, makes it all-day; a later start replaces it.
  EXPECT_EQ(
      parsed(calendar({"BEGIN:VEVENT", "DTSTART;value=date:20251104T093000", "END:VEVENT"})).start,
      (Start{"2025-11-04", std::nullopt, false}));
  EXPECT_EQ(
      parsed(calendar({"BEGIN:VEVENT", "DTSTART:20251104", "DTSTART:bad", "END:VEVENT"})).start,
      std::nullopt);
}

TEST(CalendarReader, CompaniesFromMailDomains) {
  struct Case {
    std::string_view value;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"mailto:minsu@acme-labs.co.kr", "Acme Labs"},
      {"MAILTO:a@Big-Corp.COM.", "Big Corp"},
      {"mailto:a@x.orvel.com", "Orvel"},
      {"mailto:a@mail.kaist.ac.kr", "Kaist"},
      {"mailto:a@b@samsung.com", "Samsung"},
      {"mailto:a@--rocket--.io", "Rocket"},
      {"mailto:a@gmail.com", std::nullopt},
      {"mailto:a@naver.com", std::nullopt},
      {"mailto:a@example.com", std::nullopt},
      {"mailto:a@co.kr", std::nullopt},
      {"mailto:a@ab.com", std::nullopt},
      {"mailto:a@123.com", std::nullopt},
      // One letter is enough, even the letter "a"; only labels with none are refused.
      {"mailto:x@a42.com", "A42"},
      {"mailto:x@aaa.io", "Aaa"},
      {"mailto:x@7-11.com", std::nullopt},
      {"mailto:a@ex_ample.com", std::nullopt},
      {"mailto:a@localhost", std::nullopt},
      {"mailto:nobody", std::nullopt},
      {"a@acme.com", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(company_of(c.value), c.want) << c.value;
}

TEST(CalendarReader, DisplayNames) {
  struct Case {
    std::string_view cn;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"Kim, Minsu", "Minsu Kim"},
      {"Park Jiwoo (Design)", "Park Jiwoo"},
      {"\"'Dana  Lee'\"", "Dana Lee"},
      {"Lee [Ops (Seoul)] Min", "Lee Min"},
      {"Ann) Smith", "Ann Smith"},
      {"Smith, Ann, PhD", "Smith, Ann, PhD"},
      {", Ann", ", Ann"},
      {"someone@acme.com", std::nullopt},
      {"(Room)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(name_of(c.cn), c.want) << c.cn;
}

TEST(CalendarReader, PeopleAreListedOnceOrganizerFirstAndBounded) {
  std::string text = "BEGIN:VEVENT\n";
  for (int i = 0; i < 250; ++i) {
    text += "ATTENDEE;CN=Person " + std::to_string(i) + ":mailto:p@company" + std::to_string(i) +
            ".com\n";
  }
  text += "ATTENDEE;CN=person 0:mailto:p@COMPANY0.com\n";
  text += "ORGANIZER;CN=Boss:mailto:boss@hq.com\nEND:VEVENT\n";
  const auto e = parsed(text);
  ASSERT_EQ(e.attendees.size(), kMostNames);
  EXPECT_EQ(e.attendees[0], "Person 0");  // full before the organizer came
  EXPECT_EQ(e.attendees[1], "Person 1");
  ASSERT_EQ(e.companies.size(), kMostCompanies);
  EXPECT_EQ(e.companies[0], "Company0");
}

TEST(CalendarReader, TheAgendaStopsAtJoiningDetailsAndDropsAddresses) {
  const std::string description =
      "Agenda:\\n1. Launch plan see https://acme.com/plan or www.acme.com\\n"
      "2. Budget\\, ask <b>dana@acme.com</b> now\\n\\n"
      "::-------------------------::--\\nJoin Zoom Meeting\\nhttps://zoom.us/j/1";
  const auto e = parsed(calendar({"BEGIN:VEVENT", "DESCRIPTION:" + description, "END:VEVENT"}));
  EXPECT_EQ(e.agenda, "Agenda:\n1. Launch plan see or\n2. Budget, ask now");
  EXPECT_EQ(agenda_of("short\\n-------"), "short\n-------");  // seven is no separator
  EXPECT_EQ(agenda_of(std::string(30000, 'a')).size(), kMostAgendaChars);
  EXPECT_EQ(agenda_of("end\\"), "end");
}

TEST(CalendarReader, UnescapeAndOneLine) {
  EXPECT_EQ(unescape("a\\nb\\Nc\\,d\\;e\\\\f\\"), "a\nb\nc,d;e\\f");
  EXPECT_EQ(unescape("\\한"), "한");
  EXPECT_EQ(one_line("  a\n\tb\u3000c  "), "a b c");
}

TEST(CalendarFile, ExtensionsSizesAndBytes) {
  testing::TempDir dir("lumra-ics");
  const std::string event = calendar({"BEGIN:VEVENT", "SUMMARY:Kickoff", "END:VEVENT"});
  testing::write_file(dir / "event.ICS", event);
  testing::write_file(dir / "event.ics.txt", event);
  testing::write_file(dir / "event", event);
  testing::write_file(dir / ".ics", event);
  EXPECT_EQ(read(dir / "event.ICS")->title, "Kickoff");
  for (const char* name : {"event.ics.txt", "event", ".ics", "missing.txt"}) {
    EXPECT_EQ(read(dir / name).error(), OpenError::NotIcs) << name;
  }
  EXPECT_EQ(read(dir / "missing.ics").error(), OpenError::Unreadable);
  fs::create_directories(dir / "folder.ics");
  EXPECT_EQ(read(dir / "folder.ics").error(), OpenError::Unreadable);
  ASSERT_EQ(::mkfifo((dir / "pipe.ics").c_str(), 0600), 0);
  EXPECT_EQ(read(dir / "pipe.ics").error(), OpenError::Unreadable);

  // Exactly 2 MiB is read; one byte more is too big.
  std::string big = event;
  big.resize(kLargestFile, ' ');
  testing::write_file(dir / "big.ics", big);
  EXPECT_EQ(read(dir / "big.ics")->title, "Kickoff");
  big += ' ';
  testing::write_file(dir / "bigger.ics", big);
  EXPECT_EQ(read(dir / "bigger.ics").error(), OpenError::TooBig);

  testing::write_file(dir / "none.ics", calendar({"BEGIN:VTODO", "END:VTODO"}));
  EXPECT_EQ(read(dir / "none.ics").error(), OpenError::NoEvent);

  // Bad UTF-8 is read with replacement characters.
  testing::write_file(dir / "latin1.ics",
                      calendar({"BEGIN:VEVENT", "SUMMARY:Caf\xe9 \xff\xfe", "END:VEVENT"}));
  EXPECT_EQ(read(dir / "latin1.ics")->title, "Caf\uFFFD \uFFFD\uFFFD");

  EXPECT_EQ(code(OpenError::NotIcs), "not_ics");
  EXPECT_EQ(code(OpenError::Unreadable), "unreadable");
  EXPECT_EQ(code(OpenError::TooBig), "too_big");
  EXPECT_EQ(code(OpenError::NoEvent), "no_event");
}

TEST(CalendarReader, RandomTextsNeverBreakIt) {
  std::mt19937 rng(58);
  const std::string_view pieces[] = {"BEGIN:VEVENT",
                                     "END:VEVENT",
                                     "BEGIN:VALARM",
                                     "END:VALARM",
                                     "SUMMARY",
                                     "DESCRIPTION",
                                     "ATTENDEE",
                                     "ORGANIZER",
                                     "DTSTART",
                                     "RECURRENCE-ID",
                                     ";CN=",
                                     ";CUTYPE=",
                                     ":",
                                     ";",
                                     "\"",
                                     "\\",
                                     "\\n",
                                     "\r\n",
                                     "\n",
                                     " ",
                                     "\t",
                                     "mailto:",
                                     "@",
                                     ".",
                                     "(",
                                     ")",
                                     "[",
                                     "]",
                                     ",",
                                     "=",
                                     "20251104T0930Z",
                                     "\xEF\xBB\xBF",
                                     "\xff",
                                     "\xe2\x80",
                                     "한",
                                     "-----------"};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 200);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    if (auto e = parse(text)) {
      EXPECT_LE(e->attendees.size(), kMostNames);
      EXPECT_LE(e->companies.size(), kMostCompanies);
    }
  }
  // One large file of many events, folded and nested.
  std::string large;
  while (large.size() < 100'000) {
    large +=
        "BEGIN:VEVENT\r\nSUMMARY:Big\r\n event\r\nBEGIN:VALARM\r\nEND:VALARM\r\n"
        "ATTENDEE;CN=\"Doe, Jane\":mailto:jane@doe-corp.com\r\nRECURRENCE-ID:1\r\n"
        "END:VEVENT\r\n";
  }
  const auto e = parse(large);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->title, "Bigevent");
  EXPECT_EQ(e->attendees, std::vector<std::string>{"Jane Doe"});
}

}  // namespace
}  // namespace lumra::context::ics
