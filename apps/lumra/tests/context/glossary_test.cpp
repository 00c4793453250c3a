// The built-in packs as the term-pack reader and the matcher take them, and the listing
// of the user's glossary folder.

#include "context/glossary.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "lumra/base/text.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/translate/terms/match.hpp"
#include "lumra/translate/terms/terms.hpp"

namespace lumra::context::glossary {
namespace {

namespace fs = std::filesystem;
namespace terms = translate::terms;
using terms::PackKind;

struct Row {
  std::string_view file;
  PackKind kind;
  std::string_view speech;
  std::string_view version;
  std::size_t entries;
  bool field;
  std::string_view title;
};

constexpr Row kTable[] = {
    {"business.txt", PackKind::Terms, "en", "3", 81, false,
     "Business and meetings (agenda, follow-ups, roles, KPIs, OKRs, budget)"},
    {"sales-marketing.txt", PackKind::Terms, "en", "2", 76, true,
     "Sales and marketing (pipeline, deals, customers, campaigns)"},
    {"product.txt", PackKind::Terms, "en", "2", 48, true,
     "Product and project management (requirements, schedule, agile, launch)"},
    {"it.txt", PackKind::Terms, "en", "2", 85, true,
     "Software and IT (development, deployment, operations, cloud, security, data)"},
    {"finance.txt", PackKind::Terms, "en", "2", 65, true,
     "Finance and accounting (P&L, investment, close, working capital, tax)"},
    {"hr-legal.txt", PackKind::Terms, "en", "2", 97, true,
     "HR, legal and compliance (US employment, visas, contracts)"},
    {"supply-chain.txt", PackKind::Terms, "en", "2", 89, true,
     "Operations and supply chain (purchasing, delivery, inventory, logistics, customs)"},
    {"manufacturing.txt", PackKind::Terms, "en", "2", 117, true,
     "Manufacturing and quality (production, equipment, PPAP, 8D, SPC, safety)"},
    {"semiconductor.txt", PackKind::Terms, "en", "2", 68, true,
     "Semiconductors (fab, process, packaging, memory); use with manufacturing"},
    {"battery-ev.txt", PackKind::Terms, "en", "2", 51, true,
     "Batteries and EVs (cells, materials, process, charging, US policy); use with "
     "manufacturing"},
    {"automotive.txt", PackKind::Terms, "en", "2", 38, true,
     "Automotive (OEMs and suppliers, plants, development, regulation); use with "
     "manufacturing"},
    {"healthcare.txt", PackKind::Terms, "en", "1", 76, true,
     "Healthcare operations (hospitals, clinics, wards, scheduling, records, billing)"},
    {"pharma-biotech.txt", PackKind::Terms, "en", "1", 98, true,
     "Pharma, biotech and medical devices (trials, regulatory, GMP manufacturing, "
     "licensing)"},
    {"construction.txt", PackKind::Terms, "en", "1", 79, true,
     "Construction and real estate (sites, trades, concrete and steel, drawings, permits, "
     "development)"},
    {"logistics.txt", PackKind::Terms, "en", "1", 70, true,
     "Logistics operations (warehouse floor, trucking, air and sea cargo, shipping "
     "documents)"},
    {"aviation-travel.txt", PackKind::Terms, "en", "1", 64, true,
     "Aviation, hotels and travel (airline and airport operations, ground handling, hotels, "
     "travel trade)"},
    {"energy.txt", PackKind::Terms, "en", "1", 71, true,
     "Energy and utilities (power generation, grid, renewables, oil and gas, water)"},
    {"retail-ecommerce.txt", PackKind::Terms, "en", "1", 56, true,
     "Retail and e-commerce (stores, merchandising, online marketplaces, fulfilment)"},
    {"hospitality-events.txt", PackKind::Terms, "en", "1", 58, true,
     "Events and hospitality (venues, catering, conferences, weddings, front of house, "
     "ticketing)"},
    {"media-production.txt", PackKind::Terms, "en", "1", 70, true,
     "Media and production (broadcast, journalism, film and video production, publishing "
     "and print)"},
    {"performing-arts.txt", PackKind::Terms, "en", "1", 73, true,
     "Performing arts (theatre, orchestra and music rehearsal, stage management, lighting "
     "and sound)"},
    {"education-research.txt", PackKind::Terms, "en", "1", 66, true,
     "Education and research (schools, universities, exams, labs, grants, publications)"},
    {"public-sector.txt", PackKind::Terms, "en", "1", 58, true,
     "Public sector (government offices, permits, procurement and tenders, budgets, public "
     "services)"},
    {"telecom.txt", PackKind::Terms, "en", "1", 63, true,
     "Telecom (carriers, mobile and fixed networks, spectrum, field operations)"},
    {"insurance.txt", PackKind::Terms, "en", "1", 62, true,
     "Insurance (underwriting, policies, claims, reinsurance, life and P&C)"},
    {"agri-food.txt", PackKind::Terms, "en", "1", 59, true,
     "Agriculture and food (farming, livestock, food processing and safety, restaurants and "
     "kitchens)"},
    {"design-creative.txt", PackKind::Terms, "en", "1", 58, true,
     "Design and creative (agencies, design studios, advertising production, UX research)"},
    {"sports.txt", PackKind::Terms, "en", "1", 60, false,
     "Sports commentary (basketball, football, game situations)"},
    {"ko-slang.txt", PackKind::Idioms, "ko", "1", 66, false,
     "Korean slang and variety shows (for Korean videos)"},
    {"idioms.txt", PackKind::Idioms, "en", "2", 125, false,
     "American workplace expressions (meaning in Korean)"},
    {"names.txt", PackKind::Names, "en", "2", 564, false,
     "US workplace first and last names (Hangul spelling)"},
};

std::string id_of(std::string_view file) { return std::string(file.substr(0, file.size() - 4)); }

Pack parsed(std::string_view file) {
  for (const BuiltIn& b : built_in()) {
    if (b.file == file) {
      auto pack = Pack::parse(b.text);
      EXPECT_TRUE(pack) << file << ": " << (pack ? "" : pack.error().display());
      return pack ? *pack : Pack{};
    }
  }
  ADD_FAILURE() << "no built-in " << file;
  return {};
}

// Acronyms keep their case (SoC and SOC are different terms); other forms compare in
// lower case.
std::string form_key(std::string_view form) {
  return terms::is_acronym(form) ? std::string(form) : base::text::lower(form);
}

TEST(BuiltInPacks, EveryPackLoadsWhole) {
  const auto table = built_in();
  ASSERT_EQ(table.size(), std::size(kTable));
  std::size_t lines = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Row& row = kTable[i];
    SCOPED_TRACE(row.file);
    EXPECT_EQ(table[i].file, row.file);
    ASSERT_FALSE(table[i].text.empty());
    const Pack p = parsed(row.file);
    EXPECT_EQ(p.id, id_of(row.file));
    EXPECT_EQ(p.kind, row.kind);
    EXPECT_EQ(p.speech, row.speech);
    EXPECT_EQ(p.version, row.version);
    EXPECT_EQ(p.title, row.title);
    EXPECT_EQ(p.entries.size(), row.entries);
    EXPECT_EQ(field_pack(p), row.field);
    for (const char* lang : {"ko", "es", "ja", "zh"}) {
      EXPECT_TRUE(p.titles.contains(lang)) << lang;
    }
    EXPECT_EQ(p.titles.size(), 4u);
    // Every entry line of the text is an entry: none was read as a header or a remark.
    std::size_t entry_lines = 0;
    std::string_view rest = table[i].text;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      std::string_view line = base::text::trim(rest.substr(0, nl));
      if (!line.empty() && line.front() != '#') ++entry_lines;
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    EXPECT_EQ(entry_lines, row.entries);
    lines += entry_lines;
  }
  EXPECT_EQ(lines, 2711u);
  EXPECT_EQ(bundled().size(), 31u);
}

TEST(BuiltInPacks, EntriesAreWholeAndNoFormIsRepeated) {
  std::map<std::string, std::string> owner;  // form key -> pack id
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.file);
    const Pack p = parsed(row.file);
    std::set<std::string> mine;
    for (const auto& e : p.entries) {
      EXPECT_FALSE(e.target.empty()) << e.source;
      // Renderings are Korean (or the term kept as it is), except in the Korean slang pack,
      // which renders into English.
      const bool korean = terms::has_hangul(e.target);
      if (row.speech == "ko") {
        EXPECT_FALSE(korean) << e.source << " | " << e.target;
      } else {
        EXPECT_TRUE(korean || e.target == e.source) << e.source << " | " << e.target;
      }
      if (row.kind == PackKind::Names) {
        ASSERT_TRUE(e.name) << e.source;
        EXPECT_TRUE(e.name->first || e.name->last) << e.source;
        EXPECT_TRUE(terms::is_name_word(e.source)) << e.source;
      }
      std::vector<std::string> forms{e.source};
      forms.insert(forms.end(), e.variants.begin(), e.variants.end());
      for (const auto& f : forms) {
        const std::string key = form_key(f);
        EXPECT_TRUE(mine.insert(key).second) << "repeated in the pack: " << f;
        auto [it, fresh] = owner.emplace(key, p.id);
        if (!fresh && it->second != p.id) ADD_FAILURE() << f << " is in " << it->second << " too";
      }
    }
  }
}

// A few terms of every pack, in sentences that use them: the packs work for the matcher,
// not only for the reader.
struct Use {
  std::string_view file;
  std::string_view sentence;
  std::string_view term;  // the entry's source term
};

constexpr Use kUses[] = {
    {"business.txt", "Let's go through the action items before the hard stop.", "action item"},
    {"business.txt", "Our KPIs were up YoY in the first half.", "KPI"},
    {"business.txt", "I'll send the pre-read by EOD.", "pre-read"},
    {"sales-marketing.txt", "The pipeline looks thin, so push the upsell deals.", "upsell"},
    {"sales-marketing.txt", "Our conversion rate dropped after the campaign.", "conversion rate"},
    {"sales-marketing.txt", "Net revenue retention hit a record this quarter.", "NRR"},
    {"product.txt", "That's classic scope creep on the MVP.", "scope creep"},
    {"product.txt", "Write the acceptance criteria for each user story.", "acceptance criteria"},
    {"it.txt", "We hit a zero-day, so we shipped a hotfix and then a rollback.", "hotfix"},
    {"it.txt", "Move the service off on-prem servers into Kubernetes.", "Kubernetes"},
    {"it.txt", "The data migration finished overnight.", "migration"},
    {"finance.txt", "EBITDA margin improved but free cash flow fell.", "free cash flow"},
    {"finance.txt", "We reach breakeven in the third quarter.", "breakeven"},
    {"hr-legal.txt", "She is on an H-1B visa and needs sponsorship.", "H-1B"},
    {"hr-legal.txt", "Legal sent back a redline of the master service agreement.", "MSA"},
    {"hr-legal.txt", "The severance package depends on the non-compete.", "non-compete"},
    {"supply-chain.txt", "The supplier's lead times doubled, so raise the safety stock.",
     "safety stock"},
    {"supply-chain.txt", "Quote it DDP, not FOB.", "DDP"},
    {"manufacturing.txt", "First pass yield on line two is below target.", "first pass yield"},
    {"manufacturing.txt", "Open an 8D and file the corrective actions.", "corrective action"},
    {"manufacturing.txt", "Takt time is 52 seconds.", "takt time"},
    {"semiconductor.txt", "EUV lithography is the bottleneck at the new fab.", "EUV"},
    {"semiconductor.txt", "HBM needs advanced packaging capacity.", "advanced packaging"},
    {"battery-ev.txt", "The cathode supplier wants to move to LFP.", "LFP"},
    {"battery-ev.txt", "Thermal runaway in one pouch cell spread to the module.",
     "thermal runaway"},
    {"automotive.txt", "The recall covers the ADAS camera.", "ADAS"},
    {"automotive.txt", "Start of production slipped after design freeze.", "design freeze"},
    {"healthcare.txt", "The average length of stay went up in the ICU.", "length of stay"},
    {"healthcare.txt", "Prior authorization delays are hurting the revenue cycle.",
     "prior authorization"},
    {"pharma-biotech.txt", "The Phase 3 trial met its primary endpoint.", "primary endpoint"},
    {"pharma-biotech.txt", "We filed the IND with the FDA.", "IND"},
    {"construction.txt", "The general contractor submitted a change order.", "change order"},
    {"construction.txt", "We need the certificate of occupancy before move-in.",
     "certificate of occupancy"},
    {"logistics.txt", "The bill of lading was missing from the container.", "bill of lading"},
    {"logistics.txt", "Pickers are behind on the wave for cross-docking.", "cross-docking"},
    {"aviation-travel.txt", "The aircraft went AOG at the outstation.", "AOG"},
    {"aviation-travel.txt", "Turnaround time at the gate is forty minutes.", "turnaround time"},
    {"energy.txt", "The solar farm is waiting in the interconnection queue.",
     "interconnection queue"},
    {"energy.txt", "We signed a PPA for the wind project.", "PPA"},
    {"retail-ecommerce.txt", "Same-store sales rose while shrink fell.", "same-store sales"},
    {"retail-ecommerce.txt", "The marketplace seller uses fulfillment by Amazon.",
     "fulfillment by Amazon"},
    {"hospitality-events.txt", "The room block at the venue is almost full.", "room block"},
    {"hospitality-events.txt", "Send the banquet event order to catering.", "BEO"},
    {"media-production.txt", "We lock picture on Friday and start color grading.", "color grading"},
    {"media-production.txt", "The story is under embargo until noon.", "embargo"},
    {"performing-arts.txt", "The stage manager called places for the tech rehearsal.",
     "tech rehearsal"},
    {"performing-arts.txt", "The concertmaster led the tuning.", "concertmaster"},
    {"education-research.txt", "The grant proposal goes to the IRB first.", "grant proposal"},
    {"education-research.txt", "She is up for tenure next year.", "tenure"},
    {"public-sector.txt", "The tender closes next week; the RFP is on the portal.", "tender"},
    {"public-sector.txt", "The city council approved the zoning variance.", "zoning variance"},
    {"telecom.txt", "The 5G rollout needs more spectrum in the C-band.", "C-band"},
    {"telecom.txt", "Churn rose after the backhaul outage.", "backhaul"},
    {"insurance.txt", "The loss ratio worsened after the hurricane claims.", "loss ratio"},
    {"insurance.txt", "Underwriting wants a higher deductible.", "deductible"},
    {"agri-food.txt", "The plant passed its HACCP audit.", "HACCP"},
    {"agri-food.txt", "The line cook is behind on mise en place.", "mise en place"},
    {"design-creative.txt", "The client wants another round of revisions on the mood board.",
     "mood board"},
    {"design-creative.txt", "Share the wireframes before the usability test.", "usability test"},
    {"sports.txt", "That was a pick and roll ending in an alley-oop.", "pick and roll"},
    {"sports.txt", "He was flagged offside before the goal.", "offside"},
    {"ko-slang.txt", "이 영화 진짜 꿀잼이었어", "꿀잼"},
    {"ko-slang.txt", "갑분싸 되는 바람에 다들 조용해졌어", "갑분싸"},
    {"idioms.txt", "Let's touch base next week and circle back on pricing.", "touch base"},
    {"idioms.txt", "That's low-hanging fruit for the team.", "low-hanging fruit"},
    {"names.txt", "Thanks, Jennifer, and please loop in Rodriguez.", "Jennifer"},
    {"names.txt", "Thanks, Jennifer, and please loop in Rodriguez.", "Rodriguez"},
    // Spellings once taken out as other words, though each writes its term another way.
    {"product.txt", "Bring your notes to the retro on Friday.", "retrospective"},
    {"product.txt", "The old model reaches end of life in March.", "EOL"},
    {"it.txt", "Clone the repo and open a branch.", "repository"},
    {"design-creative.txt", "Give the logo more whitespace.", "white space"},
    {"design-creative.txt", "Half the budget goes to out of home this year.", "OOH"},
    {"telecom.txt", "The make ready work on the poles starts Monday.", "make-ready"},
    {"education-research.txt", "She is an alum of the program.", "alumni"},
};

TEST(BuiltInPacks, TheMatcherFindsTheirTermsInSentences) {
  for (const Use& u : kUses) {
    SCOPED_TRACE(std::string(u.file) + ": " + std::string(u.sentence));
    const Pack p = parsed(u.file);
    terms::Terms t;
    t.set_packs(std::span<const Pack>(&p, 1));
    const auto chosen = t.select("", u.sentence).lines;
    const std::string term(u.term);
    const bool found = std::any_of(chosen.begin(), chosen.end(), [&](const std::string& line) {
      return line == term || line.starts_with(term + "(");
    });
    EXPECT_TRUE(found) << "chosen: " << fmt::format("{}", fmt::join(chosen, " / "));
  }
}

// A spelling is another way of writing the same term: a nickname is another name, and a
// bare word, a narrower one or another field's word is another term. Heard alone, none
// brings the entry.
constexpr Use kNotMeant[] = {
    {"names.txt", "Jeff will send the deck.", "Jeffrey"},
    {"names.txt", "Ask Don about the budget.", "Donald"},
    {"names.txt", "Hank joined the call late.", "Henry"},
    {"names.txt", "Jackie owns the launch.", "Jacqueline"},
    {"names.txt", "Thanks, Mike and Bob.", "Michael"},
    {"names.txt", "Thanks, Mike and Bob.", "Robert"},
    {"energy.txt", "Congestion on the highway delayed the crew.", "grid congestion"},
    {"design-creative.txt", "The prototype is a paper sketch.", "clickable prototype"},
    {"logistics.txt", "The yard jockey moved the trailer.", "yard management"},
    {"product.txt", "The roadmap for the city's bike lanes is out.", "product roadmap"},
    {"finance.txt", "The auditor called about our FX trades.", "external audit"},
    {"finance.txt", "The auditor called about our FX trades.", "FX exposure"},
    {"agri-food.txt", "Everything we sell is non-GMO.", "GMO"},
    {"energy.txt", "The plant is ISO 9001 certified.", "grid operator"},
    {"healthcare.txt", "The septic tank behind the clinic overflowed.", "sepsis"},
    {"it.txt", "The PR team drafted the launch post.", "pull request"},
    {"insurance.txt", "The insured was driving a rented car.", "policyholder"},
};

TEST(BuiltInPacks, ASpellingIsTheSameTermNeverANicknameOrANarrowerWord) {
  for (const Use& u : kNotMeant) {
    SCOPED_TRACE(std::string(u.file) + ": " + std::string(u.sentence));
    const Pack p = parsed(u.file);
    terms::Terms t;
    t.set_packs(std::span<const Pack>(&p, 1));
    const std::string term(u.term);
    for (const std::string& line : t.select("", u.sentence).lines)
      EXPECT_FALSE(line == term || line.starts_with(term + "(")) << line;
  }
  // No spelling of a name is the name cut short, as nicknames are ("Sara" for "Sarah" is a
  // spelling; "Jeff" for "Jeffrey" is not).
  const Pack names = parsed("names.txt");
  for (const auto& e : names.entries) {
    for (const auto& v : e.variants) {
      const bool cut_short = v.size() + 1 < e.source.size() && e.source.starts_with(v);
      EXPECT_FALSE(cut_short) << e.source << ": " << v;
    }
  }
}

// Texts once given as spellings that are other words ("ISO" for a grid operator turns
// "ISO 9001" into one); the list says why for each. None may come back as a spelling or a
// mis-hearing of its term in any pack.
TEST(BuiltInPacks, NoSpellingIsAnotherWord) {
  const std::string list = lumra::testing::read_file(
      fs::path(LUMRA_REPO_DIR) / "apps/lumra/tests/context/fixtures/other_words.txt");
  std::map<std::string, std::set<std::string>> banned;  // term key -> spelling keys
  std::size_t pairs = 0;
  std::string_view rest = list;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = base::text::trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
      const auto bar = line.find('|', from);
      fields.push_back(base::text::trim(line.substr(from, bar - from)));
      if (bar == std::string_view::npos) break;
      from = bar + 1;
    }
    ASSERT_EQ(fields.size(), 3u) << line;
    ASSERT_FALSE(fields[0].empty() || fields[1].empty() || fields[2].empty()) << line;
    banned[form_key(fields[0])].insert(form_key(fields[1]));
    ++pairs;
  }
  ASSERT_GT(pairs, 0u);

  std::set<std::string> seen;
  for (const Pack& p : bundled()) {
    for (const auto& e : p.entries) {
      const auto it = banned.find(form_key(e.source));
      if (it == banned.end()) continue;
      seen.insert(it->first);
      for (const auto* forms : {&e.variants, &e.misheard}) {
        for (const auto& f : *forms) {
          EXPECT_FALSE(it->second.contains(form_key(f))) << p.id << ": " << e.source << " <- " << f;
        }
      }
    }
  }
  // A term renamed or gone would leave its pairs guarding nothing.
  for (const auto& [term, spellings] : banned) EXPECT_TRUE(seen.contains(term)) << term;
}

TEST(GlossaryFolder, NamedSettingsFileOrDataFolder) {
  EXPECT_EQ(dir_for(fs::path("/etc/x/config.json"), "/data"), fs::path("/etc/x/glossaries"));
  EXPECT_EQ(dir_for(fs::path("config.json"), "/data"), fs::path("./glossaries"));
  EXPECT_EQ(dir_for(std::nullopt, "/home/u/.local/share/lumra"),
            fs::path("/home/u/.local/share/lumra/glossaries"));
  EXPECT_EQ(dir_for(std::nullopt, ""), std::nullopt);

  testing::TempDir home("lumra-glossary-home");
  const std::string data_home = (home / "data").string();
  testing::ScopedEnv data("XDG_DATA_HOME", data_home.c_str());
  testing::ScopedEnv config("LUMRA_CONFIG", nullptr);
  EXPECT_EQ(dir(), home / "data" / "lumra" / "glossaries");
}

std::vector<std::string> files_of(const std::vector<Listed>& listing) {
  std::vector<std::string> out;
  for (const auto& l : listing) out.push_back(l.file);
  return out;
}

const char* kUserFinance =
    "# id: finance\n# title: Our finance words\n# kind: terms\n# version: 7\n"
    "accrual | 발생액\n";

TEST(GlossaryFolder, WithoutUserFilesTheBuiltInPacksAreListed) {
  testing::TempDir dir("lumra-glossaries");
  for (const auto& folder : {std::optional<fs::path>(), std::optional<fs::path>(dir / "none"),
                             std::optional<fs::path>(dir.path())}) {
    const auto listing = all(folder);
    ASSERT_EQ(listing.size(), 31u);
    for (std::size_t i = 0; i < listing.size(); ++i) {
      EXPECT_EQ(listing[i].file, kTable[i].file);
      EXPECT_TRUE(listing[i].bundled);
    }
  }
}

TEST(GlossaryFolder, AUserFileReplacesTheBuiltInPackOfItsId) {
  for (const char* name : {"finance.txt", "my-finance.TXT"}) {
    SCOPED_TRACE(name);
    testing::TempDir dir("lumra-glossaries");
    testing::write_file(dir / name, kUserFinance);
    const auto listing = all(dir.path());
    ASSERT_EQ(listing.size(), 31u);
    for (std::size_t i = 0; i + 1 < listing.size(); ++i) {
      EXPECT_NE(listing[i].file, "finance.txt");
      EXPECT_TRUE(listing[i].bundled);
    }
    const Listed& mine = listing.back();
    EXPECT_EQ(mine.file, name);
    EXPECT_FALSE(mine.bundled);
    ASSERT_TRUE(mine.pack);
    EXPECT_EQ(mine.pack->version, "7");
    EXPECT_TRUE(field_pack(*mine.pack));

    const std::vector<std::string> ids{"finance", "nothing-has-this"};
    auto chosen = packs_for(ids, dir.path());
    ASSERT_TRUE(chosen);
    ASSERT_EQ(chosen->size(), 1u);
    EXPECT_EQ((*chosen)[0].title, "Our finance words");
  }
}

TEST(GlossaryFolder, UnreadableFilesAreListedWithTheirErrorAndReplaceNothing) {
  testing::TempDir dir("lumra-glossaries");
  testing::write_file(dir / "b-bad.txt",
                      "# id: finance\n# title: T\n# kind: terms\n# version: 1\na|b|c|d|e\n");
  testing::write_file(dir / "a-latin1.txt", "# id: it\n# title: caf\xe9\n# kind: terms\n");
  testing::write_file(dir / "c-large.txt", std::string(kLargestFile + 1, 'x'));
  fs::create_directories(dir / "d-folder.txt");
  testing::write_file(dir / "notes.text", kUserFinance);
  testing::write_file(dir / "glossary.txt.bak", kUserFinance);
  testing::write_file(dir / ".txt", kUserFinance);
  const auto listing = all(dir.path());
  ASSERT_EQ(listing.size(), 35u);
  EXPECT_EQ(listing[4].file, "finance.txt");  // not replaced
  EXPECT_EQ(listing[3].file, "it.txt");
  const auto files = files_of(listing);
  const std::vector<std::string> users(files.begin() + 31, files.end());
  EXPECT_EQ(users,
            (std::vector<std::string>{"a-latin1.txt", "b-bad.txt", "c-large.txt", "d-folder.txt"}));
  for (std::size_t i = 31; i < listing.size(); ++i) EXPECT_FALSE(listing[i].pack);
  EXPECT_EQ(listing[32].pack.error(), "glossary pack, line 5: more than four fields");

  const auto json = view(listing[32], false);
  EXPECT_EQ(json, (base::Json{{"file", "b-bad.txt"},
                              {"bundled", false},
                              {"error", "glossary pack, line 5: more than four fields"}}));
}

TEST(GlossaryFolder, RandomAndLargeFilesAreListedWithoutHarm) {
  testing::TempDir dir("lumra-glossaries");
  std::mt19937 rng(58);
  for (int i = 0; i < 40; ++i) {
    std::string bytes(rng() % 400, '\0');
    for (char& c : bytes)
      c = "#:|,~[] \n\r\xe2\x80\x99\xff"
          "ab"[rng() % 17];
    if (i % 2) bytes = "# id: r\n# title: r\n# kind: names\n# version: 1\n" + bytes;
    testing::write_file(dir / fmt::format("r{:02}.txt", i), bytes);
  }
  std::string big = "# id: big\n# title: Big\n# kind: terms\n# version: 1\n";
  for (int i = 0; big.size() < 100'000; ++i)
    big += fmt::format("term {} | 용어 {} | t{}s\n", i, i, i);
  testing::write_file(dir / "big.txt", big);
  const auto listing = all(dir.path());
  ASSERT_EQ(listing.size(), 31u + 41u);
  EXPECT_EQ(listing[31].file, "big.txt");
  ASSERT_TRUE(listing[31].pack);
  EXPECT_GT(listing[31].pack->entries.size(), 3000u);
  for (const auto& l : listing) (void)view(l, false).dump();
}

TEST(GlossaryListing, TheViewOfAPackAndTheSessionFlag) {
  testing::TempDir dir("lumra-glossaries");
  std::vector<std::string> asked;
  const auto json = listing(dir.path(), [&](std::string_view id) {
    asked.emplace_back(id);
    return id == "it";
  });
  ASSERT_EQ(json.size(), 31u);
  EXPECT_EQ(asked.size(), 31u);
  const base::Json& it = json[3];
  EXPECT_EQ(it["file"], "it.txt");
  EXPECT_EQ(it["id"], "it");
  EXPECT_EQ(it["kind"], "terms");
  EXPECT_EQ(it["version"], "2");
  EXPECT_EQ(it["entries"], 85);
  EXPECT_EQ(it["session"], true);
  EXPECT_EQ(it["field"], true);
  EXPECT_EQ(it["bundled"], true);
  EXPECT_EQ(it["titles"].size(), 4u);
  EXPECT_EQ(json[0]["session"], false);
  EXPECT_EQ(json[0]["field"], false);
  EXPECT_EQ(json[30]["kind"], "names");
}

TEST(GlossaryListing, PacksForIds) {
  EXPECT_EQ(packs_for({}, std::nullopt), std::nullopt);
  const std::vector<std::string> ids{"it", "ko-slang", "business"};
  auto chosen = packs_for(ids, std::nullopt);
  ASSERT_TRUE(chosen);
  std::vector<std::string> got;
  for (const auto& p : *chosen) got.push_back(p.id);
  // Listing order, not the order asked.
  EXPECT_EQ(got, (std::vector<std::string>{"business", "it", "ko-slang"}));
}

}  // namespace
}  // namespace lumra::context::glossary
