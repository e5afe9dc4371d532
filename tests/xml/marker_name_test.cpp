/*
 * Checks which 16-bit marker codes markerName gives a name and for which it returns null.
 */
#include <gtest/gtest.h>

#include <string>

#include "xml/xml.h"

namespace jpegnorm {

namespace {

TEST(MarkerNameTest, NamesDefinedMarkersOnly) {
    struct Case {
        std::uint16_t code;
        const char* name;  // null: no name
    };
    // Of the frame markers only 0xFFC0 is named. 0xFEC0 and 0x00D8 end in the low byte of a named
    // marker, so the high byte must be checked too.
    const Case cases[] = {
        {0xFFC0, "SOF"},   {0xFFC1, nullptr}, {0xFFC2, nullptr}, {0xFFC3, nullptr},
        {0xFFC4, "DHT"},   {0xFFC5, nullptr}, {0xFFCB, nullptr}, {0xFFCC, "DAC"},
        {0xFFCD, nullptr}, {0xFFCF, nullptr}, {0xFFD0, "RST0"},  {0xFFD7, "RST7"},
        {0xFFD8, "SOI"},   {0xFFD9, "EOI"},   {0xFFDA, "SOS"},   {0xFFDB, "DQT"},
        {0xFFDC, "DNL"},   {0xFFDD, "DRI"},   {0xFFDE, "DHP"},   {0xFFDF, "EXP"},
        {0xFFE0, "APP0"},  {0xFFE1, "APP1"},  {0xFFED, "APP13"}, {0xFFEF, "APP15"},
        {0xFFF0, nullptr}, {0xFFFD, nullptr}, {0xFFFE, "COM"},   {0xFFFF, nullptr},
        {0xFFBF, nullptr}, {0xFF00, nullptr}, {0xFEC0, nullptr}, {0x00D8, nullptr},
        {0x1000, nullptr}, {0x0000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const char* name = markerName(c.code);
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr);
        } else {
            // Stops here on null, since building a std::string from a null pointer is undefined.
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(std::string(name), c.name);
        }
    }
}

}  // namespace

}  // namespace jpegnorm
