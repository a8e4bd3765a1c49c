// Storms of 20 mm/h for 2 h (3500 m3) on a 7 x 5 plane of 50 m cells, Green and Ampt with
// redistribution (Ks 0.3 cm/h): in event and long-term runs each storm meets the soil its
// lead-in left, whatever the lead and the cards that decide how a dry spell is passed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/project_text.h"
#include "support/run_program.h"

namespace {

using project_text::number;
using project_text::value_after;
using project_text::with;
struct figures { double rain, infiltrated, outlet, peak, moisture; };

// Storms at the given hours after 4/1 0:00, weather (hours 1..24 of a day) from `lead`
// hours before the first to 36 h after the last; lead < 0: an event run.
std::vector<figures> run_plane(const std::string &cards, const std::vector<int> &starts, int lead, std::string &sum,
                               bool sunny = false, const std::string &theta = "0.25") {
    testsupport::scratch_dir d;
    d.write("m.asc", project_text::grid_of(7, 5, 50.0, [](int, int) { return std::string("1"); }));
    d.write("e.asc", project_text::grid_of(7, 5, 50.0, [](int r, int c) { return number(110.0 - r - 1.5 * (2 - std::abs(c - 3))); }));
    std::string cmt = "KORVA_INDEX_MAP_TABLES\nINDEX_MAP \"m.asc\" \"S\"\n", gag, qar;
    const std::string tables[][3] = {{"GREEN_AMPT_INFILTRATION", "KS PSI POROSITY PORE_INDEX RESIDUAL FC", "0.3 16.7 0.486 0.23 0.015 0.28"},
                                     {"GREEN_AMPT_INITIAL_SOIL_MOISTURE", "THETA", theta}, {"ROUGHNESS", "N", "0.06"},
                                     {"EVAPOTRANSPIRATION", "ALBEDO WILTING VHEIGHT TCOEFF CANOPY", "0.23 0.10 0.12 0.0 50"}};
    for (const auto &t : tables) cmt += t[0] + " \"S\"\nNUM_IDS 1\nID D " + t[1] + "\n" + project_text::row("1", t[2]);
    const auto at = [](int h) { return "2022 4 " + std::to_string(h / 24 + 1) + " " + std::to_string(h % 24) + " 00 "; };
    for (int h : starts) gag += "EVENT s\nNRGAG 1\nNRPDS 3\nCOORD 125 175\nRATES " + at(h) + "20\nRATES " + at(h + 2) + "0\nRATES " + at(h + 6) + "0\n";
    for (int h = starts.front() - lead; h <= starts.back() + 36; ++h) {
        const double sun = sunny ? std::fmax(0.0, 800.0 * std::sin(M_PI * ((h - 1) % 24 - 5) / 12.0)) : 0.0;
        qar += "2022 4 " + std::to_string((h - 1) / 24 + 1) + " " + std::to_string((h - 1) % 24 + 1) +
               (sunny ? " 29.92 40 1 6 75 " : " 29.92 95 8 2 50 ") + number(0.7 * sun) + " " + number(sun) + "\n";
    }
    d.write("t.cmt", cmt), d.write("p.gag", gag), d.write("p.qar", qar), d.write("pumps.txt", "");
    d.write("p.prj", "KORVAPROJECT\nWATERSHED_MASK m.asc\nELEVATION e.asc\nMAPPING_TABLE t.cmt\nSUMMARY p.sum\nOUTLET_HYDRO p.otl\nROWS 7\nCOLS 5\nGRIDSIZE 50\n"
                     "HYD_FREQ 5\nMAP_FREQ 1440\nOUTROW 7\nOUTCOL 3\nOUTSLOPE 0.02\nPRECIP_FILE p.gag\nRAIN_THIESSEN\nROUGHNESS\nMOISTURE\nQUIET\nINF_REDIST\n" + cards +
                     (lead < 0 ? "TOT_TIME 360\n" : "LONG_TERM\nHMET_QAR p.qar\nET_CALC_PENMAN\nLATITUDE 40\nLONGITUDE 105\nGMT -7\nEVENT_MIN_Q 0.03\n"));
    EXPECT_EQ(d.run(KORVA_EXE, {"p.prj"}).exit_status, 0) << cards;
    sum = d.read("p.sum");
    // Over the run's printed totals what came in and was there is what left and is there
    // (the total evaporation holds the direct one).
    double balance = 0.0;
    for (const char *l : {"Initial surface volume:", "Initial soil water volume:", "Total precipitation:", "-Final surface volume:", "-Final soil water volume:",
                          "-Final snow volume:", "-Total evaporation:", "-Total recharge:", "-Total discharge:"})
        balance += *l == '-' ? -value_after(sum, l + 1) : value_after(sum, l);
    EXPECT_TRUE(lead < 0 || std::fabs(balance) < 0.05) << sum;
    std::vector<figures> events;
    for (std::size_t k = sum.find("SIMULATION SUMMARY"); k != std::string::npos; k = sum.find("SIMULATION SUMMARY", k + 1))
        events.push_back({value_after(sum, "volume of total rainfall:", k), value_after(sum, "volume of infiltrated water:", k), value_after(sum, "volume of discharge:", k),
                          value_after(sum, "Event peak discharge (cubic meters per second):", k), value_after(sum, "initial basin-averaged soil water content:", k)});
    return events;
}

// The combination valley (10 x 7 cells of 20 m, Green and Ampt with redistribution, Ks 0.5
// cm/h) under its storm (30 then 20 mm/h, half an hour each, from 7/12 14:00) with the cards
// and tables of one more process: an event run (lead < 0) or a long-term run whose weather,
// without evaporation (below freezing through the lead when `cold`), starts `lead` hours before.
figures run_valley(const std::string &cards, const std::string &tables, int lead, bool cold, std::string &sum) {
    testsupport::scratch_dir d;
    d.copy_case("combination_valley");
    d.write("slink/.keep", ""), d.write("debug/.keep", "");
    // The aquifer's boundary codes; a dike between rows 6 and 7 with a low spot at 11.65 m in column 4.
    std::string bound = "north: 200.0\nsouth: 0.0\neast: 140.0\nwest: 0.0\nrows: 10\ncols: 7\n", dike = bound, qar;
    for (int r = 0; r < 10; ++r) bound += "1 1 1 1 1 1 1\n", dike += r == 5 ? "4 4 4 4 4 4 4\n" : r == 6 ? "1 1 1 1 1 1 1\n" : "0 0 0 0 0 0 0\n";
    for (int h = 62 - lead; h < 68; ++h)  // hour 62 begins with the storm; the data end with the event run
        qar += "2021 7 " + std::to_string(10 + (h - 1) / 24) + " " + std::to_string((h - 1) % 24 + 1) + " 29.92 95 8 2 " + (cold && h < 62 ? "25" : "50") + " 0 0\n";
    std::string tile = d.read("pipes_spill.net");  // its pipes drain the aquifer too
    for (std::size_t k; (k = tile.find("40.00 0.0")) != std::string::npos;) tile.replace(k + 6, 3, "2.0");
    d.write("bound.asc", bound), d.write("zero.qar", qar), d.write("tile.net", tile);
    d.write("dike.asc", dike), d.write("spots.dat", "LOWSPOT\nSPOT 6 4 4 0.5 11.65\n");
    d.write("run.cmt", "KORVA_INDEX_MAP_TABLES\nINDEX_MAP \"one.idx\" \"S\"\n" + tables +
                           "GREEN_AMPT_INFILTRATION \"S\"\nNUM_IDS 1\nID D KS PSI POROSITY PORE_INDEX RESIDUAL FC\n" + project_text::row("1", "0.5 10.0 0.45 0.25 0.03 0.25") +
                           "GREEN_AMPT_INITIAL_SOIL_MOISTURE \"S\"\nNUM_IDS 1\nID D THETA\n" + project_text::row("1", "0.20") +
                           "ROUGHNESS \"S\"\nNUM_IDS 1\nID D N\n" + project_text::row("1", "0.05") +
                           "EVAPOTRANSPIRATION \"S\"\nNUM_IDS 1\nID D ALBEDO WILTING VHEIGHT TCOEFF CANOPY\n" + project_text::row("1", "0.23 0.10 0.12 0.0 50"));
    d.write("run.prj", "KORVAPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elev.asc\nMAPPING_TABLE run.cmt\nSUMMARY run.sum\nOUTLET_HYDRO run.otl\nROWS 10\nCOLS 7\n"
                       "GRIDSIZE 20\nTIMESTEP 5\nHYD_FREQ 5\nMAP_FREQ 1440\nOUTROW 10\nOUTCOL 4\nOUTSLOPE 0.02\nQUIET\nOVERTYPE explicit\nPRECIP_FILE storm.gag\n"
                       "RAIN_THIESSEN\nSOIL_MOIST_DEPTH 1.0\nTOP_LAYER_DEPTH 0.1\n" + cards +
                       (cards.find("INF_RICHARDS") == std::string::npos ? "INF_REDIST\n" : "") +
                       (lead < 0 ? "TOT_TIME 360\n" : "LONG_TERM\nHMET_QAR zero.qar\nET_CALC_PENMAN\nLATITUDE 40\nLONGITUDE 105\nGMT -7\nEVENT_MIN_Q 0.0001\n"));
    const testsupport::program_result p = d.run(KORVA_EXE, {"run.prj"}, 300);
    EXPECT_EQ(p.exit_status, 0) << cards << p.out << p.err;
    sum = d.read("run.sum");
    // By hand over the run's printed stores and flows (recharge leaves unless an aquifer takes
    // it; the Sacramento stores hold what infiltrated).
    double balance = 0.0;
    for (const char *l : {"Initial surface volume:", "Initial soil water volume:", "Initial channel volume:", "Initial groundwater volume:", "Total precipitation:",
                          "Initial subsurface storage (m3):", "-Final surface volume:", "-Final soil water volume:", "-Final channel volume:", "-Final groundwater volume:",
                          "-Final snow volume:", "-Final pipe network volume:", "-Final Sacramento runoff in transit:", "-Final volume of subsurface water (m3):",
                          "-AET calculated by Sacramento (m3):", "-Interception left on the canopy:", "-Total evaporation:", "-Total discharge:", "-Total recharge:"}) {
        const double v = value_after(sum, *l == '-' ? l + 1 : l, std::strstr(l, "(m3)") ? 0 : sum.find("SIMULATION TOTALS"));
        if (!std::isnan(v) && !(std::string(l) == "-Total recharge:" && sum.find("Initial groundwater volume:") != std::string::npos)) balance += *l == '-' ? -v : v;
    }
    EXPECT_TRUE(lead < 0 || std::fabs(balance) < 0.05) << balance << cards << sum;
    const std::size_t k = sum.find("SIMULATION SUMMARY");
    // A long-term event ends once the outlet flow falls below EVENT_MIN_Q; the water still in
    // puddles then infiltrates as it does in the event run's 6 h.
    return {value_after(sum, "volume of total rainfall:", k), value_after(sum, "volume of infiltrated water:", k) + value_after(sum, "volume remaining on surface:", k),
            value_after(sum, "volume of discharge:", k),
            value_after(sum, "Event peak discharge (cubic meters per second):", k), value_after(sum, "initial basin-averaged soil water content:", k)};
}

}  // namespace

// Each process a long-term run takes, added to the valley: the storm as an event, as a
// long-term run from its hour and after 35 h of weather without evaporation agree within
// 0.5 % of the rain in infiltration and outlet volume and within 0.5 % in peak. (The snow
// row's lead is below freezing: the snow model runs and no snow falls.)
TEST(KorvaLongTermEquivalence, EveryProcessMeetsTheStormAsAnEventRunDoes) {
    const std::string erosion = "SEDIMENTS\nNUM_SED 2\nID\n" + std::string("1     silt").append(34, ' ') + "0.01 2.65 silt.out\n" +
                                std::string("2     sand").append(34, ' ') + "0.5 2.65 sand.out\nSOIL_EROSION_PROPS \"S\"\nNUM_IDS 1\nNUM_SED 2\nID\n" +
                                project_text::row("1", "60 2e-5 0 1 0 0 0 1 0.5 0.5");
    const std::string gw = "GW_SIMULATION\nWATER_TABLE wt.asc\nAQUIFER_BOTTOM bot.asc\nGW_BOUNDFILE bound.asc\nGW_UNIF_HYCOND 5\nGW_UNIF_POROSITY 0.3\n"
                           "GW_TIMESTEP 60\nGW_LSOR_CON 1e-8\n";
    const std::string rows[][3] = {
        {"richards", "INF_RICHARDS\nRICHARDS_C_OPTION brooks\nSOIL_TYPE_MAP one.idx\nSOIL_LAYER_INPUT_FILE soil.tab\n", ""},
        {"groundwater", gw, ""},
        {"channels", "CHAN_EXPLIC\nLINKS links.asc\nNODES nodes.asc\nCHANNEL_INPUT chan.chn\n", ""},
        {"interception", "INTERCEPTION\n", "INTERCEPTION \"S\"\nNUM_IDS 1\nID D CAPACITY COEF\n" + project_text::row("1", "1.0 0.05")},
        {"retention", "RETENTION 2\n", ""},
        {"snow", "", ""},
        {"sacramento", "SACRAMENTO run.sac\n", ""},
        {"low spots", "DIKE_MAP dike.asc\nLOWSPOT_FILE spots.dat\n", ""},
        {"erosion", "SOIL_EROSION 1\nOUTLET_SED_FLUX run.sed\nWATER_TEMP 20\nSAND_SIZE 0.0625\nSED_POROSITY 0.4\n", erosion},
        {"contaminant", "OV_CON_TRANS\nOV_MASS_LOAD 0.2\n", "CONTAMINANT_TRANSPORT\nNUM_CONTAM 1\n\"tracer\" \"S\" \"tracer.out\"\nPRECIP_CONC 1000\nNUM_IDS 1\nID\n" + project_text::row("1", "24 2000 0 0 0 0")},
        {"pipes", "STORM_SEWER pipes_spill.net\nGRID_PIPE pipes_spill.gpi\n", ""},
        {"tile drains", gw + "STORM_SEWER tile.net\nGRID_PIPE pipes_spill.gpi\n", ""},
    };
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        if (testsupport::reduced_size && r % 4 != 1) continue;
        std::string sum;
        const figures event = run_valley(rows[r][1], rows[r][2], -1, false, sum);
        for (int lead : {0, 35}) {
            if (lead && rows[r][0] == "sacramento") continue;  // its stores drain into the outlet over the lead
            const figures lt = run_valley(rows[r][1], rows[r][2], lead, rows[r][0] == "snow", sum);
            EXPECT_NEAR(lt.infiltrated, event.infiltrated, 0.005 * event.rain) << rows[r][0] << lead;
            EXPECT_NEAR(lt.outlet, event.outlet, 0.005 * event.rain) << rows[r][0] << lead;
            EXPECT_NEAR(lt.peak, event.peak, 0.005 * event.peak) << rows[r][0] << lead;
        }
    }
}

// The storm as an event, as a long-term run from its hour and after 35 h of weather without
// evaporation agree within 0.5 % of the rain; storms 24 h and 100 h apart give storm 2 the
// same with and without a card (an empty OV_PUMP) that once decided whether the spell was stepped.
TEST(KorvaLongTermEquivalence, AStormMeetsTheSoilAsAnEventRunDoes) {
    const char *rows[] = {"explicit\n", "ade\n", "explicit\nNO_CONT_INF_REDIST\n", "ade\nNO_CONT_INF_REDIST\n"};
    for (std::size_t r = 0; r < (testsupport::reduced_size ? 1 : 4); ++r) {
        std::string sum, cards = std::string("TIMESTEP 30\nOVERTYPE ") + rows[r];
        const figures event = run_plane(cards, {36}, -1, sum).at(0);
        EXPECT_GT(event.infiltrated, 2157.0);  // Green and Ampt by hand during the rain alone
        for (int lead : {0, 35}) {
            const figures lt = run_plane(cards, {36}, lead, sum).at(0);
            EXPECT_NEAR(lt.infiltrated, event.infiltrated, 17.5) << cards << lead;
            EXPECT_NEAR(lt.outlet, event.outlet, 17.5) << cards << lead;
            EXPECT_NEAR(lt.peak, event.peak, 0.005 * event.peak) << cards << lead;
        }
        for (int gap : {24, 100}) {
            const double stepped = run_plane(cards + "OV_PUMP pumps.txt\n", {36, 36 + gap}, 1, sum).at(1).infiltrated;
            EXPECT_NEAR(run_plane(cards, {36, 36 + gap}, 1, sum).at(1).infiltrated, stepped, 17.5) << cards << gap;
            EXPECT_GT(stepped, 1100.0) << cards << gap;  // not Ks x the wet time, 725 m3
        }
        // Storm 2 wets the surface of storm 1's profile as fast at 60 s steps as at 6 s
        // (once 3 % apart: a ponded depth over a step drove the surface moisture).
        if (r == 2 && !testsupport::reduced_size) {
            const double coarse = run_plane(with(cards, "30", "60"), {36, 136}, 1, sum).at(1).infiltrated;
            EXPECT_NEAR(coarse, run_plane(with(cards, "30", "6"), {36, 136}, 1, sum).at(1).infiltrated, 17.5);
        }
    }
}

// A storm starting at the last record of the one before (18:00) falls in full, on the soil
// storm 1 wetted, at a step that divides the hour and at one that does not; sunny days
// before a storm dry the soil it meets as an event run at the printed moisture.
TEST(KorvaLongTermStorms, TouchingStormsFallAndDriedSoilIsSeen) {
    std::string sum, step = "TIMESTEP 30\nOVERTYPE explicit\n";
    for (const std::string &cards : {step, std::string("TIMESTEP 7\nOVERTYPE explicit\n")}) {
        const std::vector<figures> e = run_plane(cards + "NO_CONT_INF_REDIST\n", {36, 42}, 1, sum);
        ASSERT_EQ(e.size(), 2u) << cards;
        EXPECT_NEAR(e[1].rain, 3500.0, 0.05) << cards;
        EXPECT_NEAR(value_after(sum, "Total precipitation:"), 7000.0, 0.01) << cards;
        EXPECT_LT(e[1].infiltrated, 0.9 * e[0].infiltrated) << cards;
    }
    const figures dried = run_plane(step, {36}, 35, sum, true).at(0);
    ASSERT_LT(dried.moisture, 24.0);
    EXPECT_NEAR(dried.infiltrated, run_plane(step, {36}, -1, sum, true, number(dried.moisture / 100.0)).at(0).infiltrated, 35.0);
    EXPECT_GT(dried.infiltrated, run_plane(step, {36}, 0, sum, true).at(0).infiltrated + 25.0);
}
