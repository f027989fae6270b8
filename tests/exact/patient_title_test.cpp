#include "exact/patient_title.hpp"

#include <gtest/gtest.h>

namespace kelm::exact::patient_title {
namespace {

TEST(ParsePatientName, Table) {
    struct Case {
        const char* title;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"EXACT - [Test Patient - DOB: 01/02/1980]", "Test Patient"},
        {"EXACT - [  Test Patient   - dob 01/02/1980]", "Test Patient"},
        {"EXACT - [Test] Patient - DOB 1980", "Test] Patient"},
        {"EXACT - Test Patient - DOB 1980", std::nullopt},
        {"EXACT - [ - DOB 1980]", std::nullopt},
        {"EXACT - [Test Patient -DOB 1980]", std::nullopt},
        {"", std::nullopt},
        {"EXACT", std::nullopt},
        // Two markers: the first counts; a "[" only after it finds nothing.
        {"[A - DOB 1] [B - DOB 2]", "A"},
        {"A - DOB 1 [B - DOB 2]", std::nullopt},
        // Accents around the marker and an en dash in the program part.
        {"EXACT \xE2\x80\x93 [ Ren\xC3\xA9 \xC3\x84lvarez - DoB 1.1.1970 \xC3\xA9]",
         "Ren\xC3\xA9 \xC3\x84lvarez"},
        // A marker spelt with a non-ASCII letter never matches.
        {"[Name - D\xC3\x96"
         "B 1]",
         std::nullopt},
        {"[x - DOB", "x"},
        // A name that holds the marker's letters as the start of a word.
        {"EXACT - [Ann Lee - Dobbs - DOB: 01/02/1980]", "Ann Lee - Dobbs"},
        {"EXACT - [Ann Lee - Dob1 - DOB 1]", "Ann Lee - Dob1"},
        {"EXACT - [Ann Lee - Dobbs]", std::nullopt},
        // Unicode white space around the name is trimmed too.
        {"EXACT - [\u00a0Jo Bloggs\u2003 - DOB 1]", "Jo Bloggs"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_patient_name(c.title), c.name) << c.title;
}

TEST(ParsePatientDateOfBirth, Table) {
    struct Case {
        const char* title;
        std::optional<std::string> date_of_birth;
    };
    const Case cases[] = {
        {"EXACT - [John Smith - DOB: 01/02/1980]", "01/02/1980"},
        {"EXACT - [John Smith - DOB: 07/11/1975]", "07/11/1975"},
        {"EXACT - [  Test Patient   - dob 01/02/1980 ] - Chart", "01/02/1980"},
        {"[x - DOB", std::nullopt},
        {"[x - DOB: ]", std::nullopt},
        {"EXACT - [ - DOB 1980]", std::nullopt},
        {"EXACT - Test Patient - DOB 1980", std::nullopt},
        {"[A - DOB 1] [B - DOB 2]", "1"},
        {"EXACT - [Ann Lee - Dobbs - DOB: 01/02/1980]", "01/02/1980"},
        {"EXACT", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_patient_date_of_birth(c.title), c.date_of_birth) << c.title;
}

}  // namespace
}  // namespace kelm::exact::patient_title
