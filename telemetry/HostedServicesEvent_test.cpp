/*
 * Checks HostedServicesEvent's parameter rules and its exact XML output, including escaping, field
 * order and the omission of empty fields. It also checks that ClientAppDescriptor writes all three
 * of its children even when one is empty. The expected strings fix the pretty-printed layout: the
 * declaration line, two-space indentation and a final newline.
 */
#include "telemetry/HostedServicesEvent.h"

#include <gtest/gtest.h>

#include "telemetry/ClientAppDescriptor.h"

namespace {

using DIVOzivozuva::HostedServicesEvent;

TEST(HostedServicesEventTest, SetParameterKeepsOneEntryAtTheEnd) {
    HostedServicesEvent event;
    EXPECT_TRUE(event.setParameter("a", "1"));
    EXPECT_TRUE(event.setParameter("b", "2"));
    // Setting "a" again replaces the first entry and moves it behind "b", which is why the
    // expected order is b then a.
    EXPECT_TRUE(event.setParameter("a", "3"));
    // A rejected call must leave the list unchanged, so neither "x" entry appears in the expected
    // vector.
    EXPECT_FALSE(event.setParameter(nullptr, "x"));
    EXPECT_FALSE(event.setParameter("x", nullptr));
    const std::vector<std::pair<std::string, std::string>> expected = {{"b", "2"}, {"a", "3"}};
    EXPECT_EQ(event.parameters, expected);

    EXPECT_TRUE(event.setParameter("empty", ""));
    EXPECT_TRUE(event.hasParameter("a"));
    EXPECT_FALSE(event.hasParameter("empty"));  // an empty value counts as absent
    EXPECT_FALSE(event.hasParameter("missing"));
    EXPECT_FALSE(event.hasParameter(nullptr));
}

TEST(HostedServicesEventTest, WritesTheFieldsInOrderAndLeavesEmptyOnesOut) {
    HostedServicesEvent event;
    event.eventGuid = "0f1e2d3c-aaaa-4bbb-8ccc-000000000001";
    event.eventDts = "2026-01-02T03:04:05.678+00:00";
    event.eventCode = "CODE";
    event.eventSubCode = "NULL_SUB_CODE";
    event.eventSource = "p.n.1";
    // The characters <, & and > in element text come out as entities, as the expected blob and the
    // "x &amp; y" parameter show.
    event.blob = "b<&>";
    event.setParameter("first", "1");
    // A name containing a space is kept as it is inside the name attribute.
    event.setParameter("with space", "x & y");
    std::string xml;
    ASSERT_TRUE(event.toXML(xml));
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<HostedServicesEvent>\n"
              "  <eventGuid>0f1e2d3c-aaaa-4bbb-8ccc-000000000001</eventGuid>\n"
              "  <eventDts>2026-01-02T03:04:05.678+00:00</eventDts>\n"
              "  <eventCode>CODE</eventCode>\n"
              "  <eventSubCode>NULL_SUB_CODE</eventSubCode>\n"
              "  <eventSource>p.n.1</eventSource>\n"
              "  <blob>b&lt;&amp;&gt;</blob>\n"
              "  <eventParamData>\n"
              "    <eventParam name=\"first\">1</eventParam>\n"
              "    <eventParam name=\"with space\">x &amp; y</eventParam>\n"
              "  </eventParamData>\n"
              "</HostedServicesEvent>\n");

    // No parameters: the parameter element is still there.
    HostedServicesEvent bare;
    // This event sets the fields the first one left empty (userGuid, eventReqActionCode, userTID)
    // and leaves eventDts, eventSource and blob empty, so the check covers the omission of each
    // field from one of the two events.
    bare.eventGuid = "g";
    bare.eventCode = "C";
    bare.eventSubCode = "S";
    bare.userGuid = "u";
    bare.eventReqActionCode = "a";
    bare.userTID = "t";
    // The same xml string is reused, and the exact match shows that toXML replaces its earlier
    // content rather than appending to it.
    ASSERT_TRUE(bare.toXML(xml));
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<HostedServicesEvent>\n"
              "  <eventGuid>g</eventGuid>\n"
              "  <eventCode>C</eventCode>\n"
              "  <eventSubCode>S</eventSubCode>\n"
              "  <userGuid>u</userGuid>\n"
              "  <eventReqActionCode>a</eventReqActionCode>\n"
              "  <userTID>t</userTID>\n"
              "  <eventParamData/>\n"
              "</HostedServicesEvent>\n");
}

// Unlike HostedServicesEvent, the descriptor keeps an empty field as a self-closing element, as
// <etsPrefix/> shows.
TEST(ClientAppDescriptorTest, WritesAllThreeChildrenEvenWhenEmpty) {
    ClientAppDescriptor descriptor;
    descriptor.clientAppName = "sldc_client";
    descriptor.clientAppVersion = "4.2.0.211";
    std::string xml;
    ASSERT_TRUE(descriptor.toXML(xml));
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<ClientAppDescriptor>\n"
              "  <clientAppName>sldc_client</clientAppName>\n"
              "  <clientAppVersion>4.2.0.211</clientAppVersion>\n"
              "  <etsPrefix/>\n"
              "</ClientAppDescriptor>\n");
}

}  // namespace
