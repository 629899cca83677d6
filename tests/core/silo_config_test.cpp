/*
 * Checks the silo configuration record: the values of the built-in default, how a freshly
 * constructed record differs from it, that copies are independent, and how creation rules compare.
 * The default carries one rule and a ticket pattern, while a new record has neither. Where a test
 * changes something, it works on its own copy, so the built-in default stays as it was for the
 * other tests.
 */
#include "core/silo_config.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(Silo_Config, Default_Holds_Built_In_Values) {
  const Silo_Config& d = Default_Silo_Config();
  EXPECT_EQ(d.ticket_numbering, Numbering_Kind::NUMERIC);
  EXPECT_EQ(d.ticket_number_prefix, "");
  EXPECT_EQ(d.starting_ticket_number, 1);
  EXPECT_EQ(d.minimum_ticket_width, 4);
  EXPECT_EQ(d.ticket_number_modulus, 0);
  EXPECT_EQ(d.ticket_number_increment, 0);
  EXPECT_EQ(d.ticket_number_multiplier, 0);
  EXPECT_EQ(d.ticket_pattern, "AANANA");
  EXPECT_EQ(d.ticket_bit_length, 22);
  EXPECT_EQ(d.cache_calc_multiplier, 7);
  EXPECT_EQ(d.cache_calc_modulus, 17);
  EXPECT_EQ(d.max_upload_size, 104857600);
  EXPECT_EQ(d.max_squish_attachments_cache, 15728640);
  EXPECT_FALSE(d.use_request_headers);
  EXPECT_FALSE(d.acl_batch_given);
  EXPECT_FALSE(d.Read_Only);
  EXPECT_EQ(d.acl, ACL_Config{});
  for (const JSON_Array* a :
       {&d.srules_t_colour, &d.srules_pk_colour, &d.srules_pkv_colour, &d.render_p_as_hyperlinks}) {
    // A null JSON value is empty() as well, so the array type is checked on its own.
    EXPECT_TRUE(a->is_array());
    EXPECT_TRUE(a->empty());
  }
  ASSERT_EQ(d.crules.size(), 1u);
  EXPECT_EQ(d.crules[0].SELECTOR, To_OLS("NORULE"));
  // The comparison above ignores letter case and would pass with any spelling; the text itself
  // pins the stored lower case.
  EXPECT_EQ(d.crules[0].SELECTOR.str(), "norule");
  EXPECT_EQ(d.crules[0].DESCRIPTION.str(), "Empty rule");
  EXPECT_TRUE(d.crules[0].TAGS.empty());
  EXPECT_TRUE(d.crules[0].PROPERTIES.empty());
  EXPECT_TRUE(d.crules[0].ACL_UG_GROUPS.empty());
}

TEST(Silo_Config, New_Record_Has_No_Crules_Or_Pattern) {
  Silo_Config c;
  EXPECT_TRUE(c.crules.empty());
  EXPECT_EQ(c.ticket_pattern, "");
  EXPECT_TRUE(c.srules_t_colour.is_array());
}

TEST(Silo_Config, Copies_Share_Nothing) {
  Silo_Config original = Default_Silo_Config();
  original.suggested_tags = {To_OLS("a"), To_OLS("b")};
  original.srules_t_colour.push_back("red");
  ACL_TICKET stanza;
  stanza.Name = To_OLS("all");
  original.acl.Ticket_Stanzas.push_back(stanza);

  Silo_Config copy = original;
  copy.crules.push_back(Creation_Rule{To_OLS("bug"), To_OLS("A bug"), {}, {}, {}});
  copy.suggested_tags.clear();
  copy.srules_t_colour.clear();
  // This writes to a stanza the copy got from the original, not to one it added, so a copy that
  // shared its nested elements would show here.
  copy.acl.Ticket_Stanzas[0].Permissions[0] = true;

  EXPECT_EQ(original.crules.size(), 1u);
  EXPECT_EQ(original.suggested_tags.size(), 2u);
  EXPECT_EQ(original.srules_t_colour.size(), 1u);
  EXPECT_FALSE(original.acl.Ticket_Stanzas[0].Permissions[0]);
  // The default is fetched again because the original was itself a copy of it.
  EXPECT_EQ(Default_Silo_Config().crules.size(), 1u);
  EXPECT_TRUE(Default_Silo_Config().suggested_tags.empty());
}

TEST(Silo_Config, Crule_Equality_Ignores_Case_Of_Name_And_Description) {
  Creation_Rule a{To_OLS("Bug"), To_OLS("A bug"), {To_OLS("t")}, {}, {}};
  Creation_Rule b{To_OLS("BUG"), To_OLS("a BUG"), {To_OLS("T")}, {}, {}};
  EXPECT_EQ(a, b);
  b.ACL_UG_GROUPS.push_back(To_OLS("staff"));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tw
