// Runs korva on the channel-lake plane with one channel input broken at a time:
// the channel hotstart, the series a channel card takes its flow from, and the
// outlet cell. The sound inputs run to the end; each broken one ends the run at
// set-up with status 1 and the message that names it.
#include <gtest/gtest.h>

#include <string>

#include "broken_case.h"
#include "channel_lake_plane.h"
#include "project_text.h"
#include "support/run_program.h"

using testsupport::scratch_dir;

namespace {

using project_text::with;

const std::string project =
    "KORVAPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elev.asc\nMANNING_N 0.05\n"
    "SUMMARY p.sum\nOUTLET_HYDRO p.otl\nROWS 5\nCOLS 5\nGRIDSIZE 10\nTOT_TIME 20\n"
    "START_DATE 2021 7 12\nSTART_TIME 14 0\nTIMESTEP 10\nHYD_FREQ 5\nMAP_FREQ 60\n"
    "OUTROW 5\nOUTCOL 3\nOUTSLOPE 0.01\nOVERTYPE explicit\nQUIET\n"
    "CHAN_EXPLIC\nLINKS links.asc\nNODES nodes.asc\nCHANNEL_INPUT p.chn\n"
    "PRECIP_UNIF\nRAIN_INTENSITY 50\nRAIN_DURATION 30\nTIME_SERIES_FILE f.ts\n";

const char *series = "KORVA_TS\nspring\nABSOLUTE\n2021 7 12 0 0 0.5\n2021 7 13 0 0 0.5\nEND_TS\n";
const char *hotstart = "QUIET\nREAD_CHAN_HOTSTART start.hot";

const broken_case cases[] = {
    {"sound", "", "", "", "", ""},
    {"channel hotstart depth that is a word", "QUIET", hotstart, "start.hot", "1 2 0.01 0.0\n1 3 abc 0.0\n",
     "Error: line 2 of the channel hotstart file start.hot is not a line of link, node, depth and "
     "discharge (its value 3, \"abc\", is not a number).\n"},
    {"channel hotstart node that is a word", "QUIET", hotstart, "start.hot", "1 inf 0.01 0.0\n",
     "(its value 2, \"inf\", is not a number)"},
    {"point source of a series not read", "NODE 2\n", "NODE 2\nPOINTSOURCE nosuch\n", "p.chn", "",
     "Error in the channel input file p.chn: the POINTSOURCE time series \"nosuch\" of link 1 is not "
     "among the time series read.\n"},
    {"point source of 1e308 m3/s", "", "", "f.ts",
     "KORVA_TS\nspring\nABSOLUTE\n2021 7 12 0 0 0.5\n2021 7 13 0 0 1e308\nEND_TS\n",
     "Error in the channel input file p.chn: the POINTSOURCE of link 1 takes its flow from the time "
     "series \"spring\", whose record 2 gives 1e+308 m3/s; a discharge is -1000000 to 1000000 m3/s.\n"},
    {"lake whose highest level lies below its lowest", "MAXWSE 11.0", "MAXWSE 9.8", "p.chn", "",
     "Error in the channel input file p.chn: lake #1 (link 2) has MAXWSE 9.8 below its MINWSE 9.9.\n"},
    {"outlet cell outside the mask with channels", "OUTROW 5", "OUTROW 6", "", "",
     "The outlet row and column you specified in the project file are not\ninside the watershed mask."},
};

TEST(KorvaBrokenChannel, EachBrokenChannelInputEndsTheRunWithStatusOneAndItsMessage) {
    for (const broken_case &c : cases) {
        scratch_dir d;
        channel_lake_plane::write(d);
        const std::string chn = d.read("p.chn");
        d.write("p.chn", with(chn, "NODE 2\n", "NODE 2\nPOINTSOURCE spring\n"));
        d.write("f.ts", series);
        // A channel-file case edits the sound channel file (without the point source).
        broken_case e = c;
        if (std::string(c.file) == "p.chn") {
            d.write("p.chn", with(chn, c.from, c.to));
            e.from = e.to = "";
        } else if (*c.file) {
            d.write(c.file, c.text);
        }
        if (!*c.message) {
            d.write("p.prj", project);
            const auto r = d.run(KORVA_EXE, {"p.prj"});
            EXPECT_EQ(r.exit_status, 0) << r.out;
            continue;
        }
        expect_refused(d, "p.prj", project, e);
    }
}

}  // namespace
