#include "lumra/speech/g2p/spanish.hpp"

#include <gtest/gtest.h>

#include "g2p/spanish_detail.hpp"

namespace lumra::speech::g2p {
namespace {

using spanish::number_words;

struct Case {
  const char* in;
  const char* out;
};

TEST(Spanish, Words) {
  const Case cases[] = {
      {"canción", "kansjˈon"},
      {"día", "dˈia"},
      {"aire", "ˈajɾe"},
      {"piano", "pjˈano"},
      {"muy", "mˈuj"},
      {"hoy", "ˈoj"},
      {"rey", "rˈej"},
      {"perro", "pˈero"},
      {"pero", "peɾo"},
      {"honra", "ˈonra"},
      {"alrededor", "alreðeðˈoɾ"},
      {"rosa", "rˈosa"},
      {"guerra", "ɡˈera"},
      {"agua", "ˈaɣwa"},
      {"pingüino", "pinɡwˈino"},
      {"enviar", "embjˈaɾ"},
      {"de", "de"},
      {"los", "los"},
      {"casa", "kˈasa"},
      {"joven", "xˈoβen"},
      {"papel", "papˈel"},
      {"reloj", "relˈox"},
      {"ciudad", "sjuðˈað"},
      {"chico", "ʧˈiko"},
      {"queso", "kˈeso"},
      {"llave", "ʝˈaβe"},
      {"niño", "nˈiɲo"},
      {"examen", "eksˈamen"},
      {"gente", "xˈente"},
      {"búho", "bˈuo"},
      {"ya", "ʝˈa"},
      {"y", "i"},
      {"zapato", "sapˈato"},
      {"whisky", "wiskˈi"},
      {"", ""},
      {"123", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(spanish::word_phonemes(c.in, 0), c.out) << c.in;
}

TEST(Spanish, SentencesCarryTheSoundBeforeAcrossWords) {
  const Case cases[] = {
      {"", ""},
      {"un beso", "un bˈeso"},
      {"la boca", "la βˈoka"},
      {"Hola, boca", "ˈola, bˈoka"},
      {"el dedo", "el dˈeðo"},
      {"un poco", "un pˈoko"},
      {"¿Qué tal?", "kˈe tˈal?"},
      {"mp3", "mp tɾˈes"},
      {"$21", "bejntjˈun dˈolaɾes"},
      {"El 5%.", "el sˈinko poɾ sjˈento."},
      {"Hace -5 grados", "ˈase mˈenos sˈinko ɣɾˈaðos"},
      {"$-5", "mˈenos sˈinko ðˈolaɾes"},
      {"-$5", "mˈenos sˈinko ðˈolaɾes"},
      {"ПРИВЕТ 東京", ""},
  };
  Spanish es;
  for (const Case& c : cases) EXPECT_EQ(es.phonemes(c.in), c.out) << c.in;
}

TEST(Spanish, NumbersAsWords) {
  const Case cases[] = {
      {"$21", "veintiún dólares"},
      {"$1", "un dólar"},
      {"$1,50", "uno punto cinco cero dólares"},
      {"25%", "veinticinco por ciento"},
      {"1.000", "mil"},
      {"3,5", "tres punto cinco"},
      {"3.5", "tres punto cinco"},
      {"21000", "veintiún mil"},
      {"31000", "treinta y un mil"},
      {"201000", "doscientos un mil"},
      {"2001", "dos mil uno"},
      {"100", "cien"},
      {"150", "ciento cincuenta"},
      {"0", "cero"},
      {"2.500.000", "dos millones quinientos mil"},
      {"12.500", "doce mil quinientos"},
      {"1000000000000", "un millón millones"},
      {"21000000", "veintiún millones"},
      {"1000001", "un millón uno"},
      {"3.", "tres"},
      {"5km", "cinco km"},
      // Groups of thousands only after a first group of one to three digits without a
      // leading zero; decimals after the other separator stay decimals.
      {"0.125", "cero punto uno dos cinco"},
      {"0,125", "cero punto uno dos cinco"},
      {"1234.567", "mil doscientos treinta y cuatro punto cinco seis siete"},
      {"1.000,50", "mil punto cinco cero"},
      {"1,000.5", "mil punto cinco"},
      {"1.000.00", "uno punto cero cero cero cero cero"},
      // The sign is said, and a number too long for one reading is read digit by digit.
      {"-5", "menos cinco"},
      {"-$1", "menos un dólar"},
      {"-0,5%", "menos cero punto cinco por ciento"},
      {"18446744073709551616",
       "uno ocho cuatro cuatro seis siete cuatro cuatro cero siete tres siete cero nueve "
       "cinco cinco uno seis uno seis"},
      {"$99999999999999999999,5",
       "nueve nueve nueve nueve nueve nueve nueve nueve nueve nueve "
       "nueve nueve nueve nueve nueve nueve nueve nueve nueve nueve "
       "punto cinco dólares"},
  };
  for (const Case& c : cases) EXPECT_EQ(number_words(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace lumra::speech::g2p
