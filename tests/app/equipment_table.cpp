// The equipment page: see equipment_table.h.
#include "equipment_table.h"

#include <cstdio>
#include <string>

#include "comm/comm_model.h"
#include "comm_models.h"
#include "statdev/statdev.h"

namespace equipment {

namespace {

// clang-format off
const std::vector<Note> kNotes = {
    {1, "SMS7000A", "router (SMS 7000)", "9600/8/n/1", nullptr, nullptr, "layered_test.cpp", "Layered, Sms7000OverTcpAndSerialPollReportAndTake"},
    {2, "SMS7000E", "router (SMS 7000)", nullptr, nullptr, nullptr, "layered_test.cpp", "Layered, Sms7000OverTcpAndSerialPollReportAndTake"},
    {3, "HORIZONA", "router (Horizon)", "9600/7/e/1", nullptr, nullptr, "datatek_horizon_test.cpp", "DatatekHorizon, BothRoutersArePolledReportCrosspointsAndTakesAreSentOrRefused"},
    {4, "GVG4000A", "production switcher (GVG 4000)", "76800/8/n/1", nullptr, nullptr, "gvg4000_switcher_test.cpp", "Gvg4000Switcher, DisplaysFollowTheStatusTableAndABadChecksumChangesNothing"},
    {5, "GVG3000A", "production switcher (GVG 3000, the GVG 4000 driver)", "76800/8/n/1", nullptr, nullptr, nullptr, nullptr},
    {6, "BCS3000A", "router (BCS 3000)", "9600/8/n/1", nullptr, nullptr, "bcs_serial_test.cpp", "BcsSerial, LinkStartsStatusReachesTheDisplayAndTheTakeGoesOutUnderXonXoff"},
    {7, "PESALYNX", "router (PESA Lynx)", "9600/8/n/2", nullptr, nullptr, nullptr, nullptr},
    {8, "LEITCH32", "router (Leitch)", "9600/8/n/1", nullptr, nullptr, "serialrouter_test.cpp", "SerialRouter, LeitchRouterIsPolledReportsCrosspointsAndTakesOnTheLine"},
    {9, "SONYDVSS", "router (Sony DVS)", nullptr, nullptr,
     "DR, address 1 = the router's S-Bus address (top byte) and the unit's (low byte): `DR10300000230000000009010010SONY\\0\\0`",
     "sony_test.cpp", "Sony, RouterSetUpOptionSecondRoutersAndRemoval"},
    {10, "UTAHA", "router (Utah, ASCII)", "9600/8/n/1", nullptr, nullptr, nullptr, nullptr},
    {11, "PROBSYS3", "router (Pro-Bel, general protocol)", "9600/8/n/1", nullptr, nullptr, "probel_test.cpp", "Probel, TakesInterrogatesAndTalliesOnBothFramings"},
    {13, "GVM2100A", "production switcher (M-2100 master control)", nullptr, nullptr, nullptr, "m2100_switcher_test.cpp", "M2100Switcher, MasterControlAndPanelReachTheDisplays"},
    {14, "GVM21PNL", "production switcher (M-2100 panel)", nullptr, nullptr, nullptr, "m2100_switcher_test.cpp", "M2100Switcher, MasterControlAndPanelReachTheDisplays"},
    {15, "SIGMAA", "router (Sigma)", nullptr, nullptr, nullptr, "vd6464_test.cpp", "Vd6464, Vd6464AndTenxlRoutersAreReadAndSwitchedAndSigmaStaysSilent"},
    {16, "BTSMPK", "production switcher (BTS MPK)", "38400/8/e/2", nullptr, nullptr, "mpk_switcher_test.cpp", "MpkSwitcher, BtsAndDd35BusesAnsweredAndTheirTallyShownThroughTheRealProgram"},
    {17, "TALIA", "router (EOS 2000)", "57600/8/n/1", nullptr, nullptr, "eos2000_test.cpp", "Eos2000, TablesAreLoadedOutputsMappedByNameAndSourcesReported"},
    {18, "PESA3500", "router (PESA 3500)", "9600/8/n/2", nullptr, nullptr, "pesa_utah_serial_test.cpp", "PesaUtahSerial, BothRoutersArePolledReportCrosspointsAndTakeOnTheLine"},
    {19, "KMALMS", "alarm controller network", "38400/8/n/1 (RS-485)", nullptr, nullptr, "alarm_network_test.cpp", "AlarmNetwork, AControllerIsAddressedConfiguredAndListed"},
    {20, "KMW6", "router (in-house W6, coax)", "19200/8/e/1", nullptr, nullptr, "inhouse_test.cpp", "Inhouse, W6StatusAndTakesOnItsPolls"},
    {21, "BCSMARS", "router (BCS Mars)", "9600/8/n/1", nullptr, nullptr, nullptr, nullptr},
    {22, "PHILDD35", "production switcher (Philips DD35)", "38400/8/e/2", nullptr, nullptr, "mpk_switcher_test.cpp", "MpkSwitcher, BtsAndDd35BusesAnsweredAndTheirTallyShownThroughTheRealProgram"},
    {23, "KALYPSO", "production switcher (Kalypso)", "115200/8/n/1", nullptr, nullptr, "kalypso_switcher_test.cpp", "KalypsoSwitcher, DisplaysTraceTheOnAirSourceThroughTheExLoopSignal"},
    {24, "BKDS7700", "production switcher (Sony DVS-7700)", "38400/8/o/1", nullptr, nullptr, "bkds7700_switcher_test.cpp", "Bkds7700Switcher, RequestsBusByBusFollowsPgmThroughPgmoutAndRecoversTheLine"},
    {25, "QUARTZ", "router (Quartz, serial)", "38400/8/n/1", nullptr, nullptr, "iprouter_quartz_test.cpp", "QuartzRouters, EqxAndSerialPollsUpdatesAndTakes"},
    {26, "NVISION", "router (NVision, serial)", "38400/8/n/1", nullptr, nullptr, "nvser_test.cpp", "NvisionSerial, RouterIsScannedPolledReportsCrosspointsAndTakesOnTheLine"},
    {27, "PRBLGSP", "router (Pro-Bel, general switcher protocol)", "9600/8/n/1", nullptr, nullptr, "probel_test.cpp", "Probel, TakesInterrogatesAndTalliesOnBothFramings"},
    {28, "MVS8000", "production switcher (MVS-8000)", "38400/8/o/1", nullptr, nullptr, "mvs8000_switcher_test.cpp", "Mvs8000Switcher, BreakSweepNamesAndPushedStatusThroughTheRealProgram"},
    {29, "KMR12", "router (in-house R12, coax)", "9600/8/e/2", nullptr, nullptr, "inhouse_test.cpp", "Inhouse, R12BusAndPresetsAndTheCp58Panel"},
    {30, "KML21", "Line 21 decoder (caption text to displays)", "38400/8/e/1", nullptr, nullptr, "kml21_test.cpp", "Kml21, ADecoderIsPolledByIdAndItsXdsTextReachesADisplay"},
    {31, "ADAM", "names (intercom labels)", nullptr, nullptr, nullptr, "adam_labels_test.cpp", "AdamLabels, IntercomLabelsFollowTheRoutersInputNames"},
    {32, "ZOVIR", "panel (buttons and lamps)", "38400/8/e/1", nullptr, nullptr, "zovir_test.cpp", "Zovir, APanelIsAssignedPolledAndItsButtonLightsALampGroup"},
    {33, "ENCOREA", "router (Encore, serial)", "9600/8/n/1", nullptr, nullptr, "encore_test.cpp", "Encore, AreasShareOneSerialLinkAndTheTcpPortReachesItsListener"},
    {34, "ENCOREE", "router (Encore, TCP)", nullptr, nullptr, nullptr, "encore_test.cpp", "Encore, AreasShareOneSerialLinkAndTheTcpPortReachesItsListener"},
    {35, "SNLWILC", "production switcher (Snell & Wilcox)", "38400/8/o/1", nullptr, nullptr, "snell_switcher_test.cpp", "SnellSwitcher, DisplaysFollowTheSwitcherTablesThroughItsBusesAndReentries"},
    {36, "VD6464", "router (VD 6464)", "19200/8/n/1", nullptr, nullptr, "vd6464_test.cpp", "Vd6464, Vd6464AndTenxlRoutersAreReadAndSwitchedAndSigmaStaysSilent"},
    {37, "NV9000", "router (NV9000 control system)", nullptr, nullptr, nullptr, "nv9000_test.cpp", "Nv9000, ParametersConversationTakeBackupAndRemoval"},
    {38, "NEXUS", "router (Nexus)", nullptr, nullptr, nullptr, "nexus_test.cpp", "Nexus, NexusIsQueriedReportsCrosspointsAndTakesAWish"},
    {39, "KAHUNA", "production switcher (Kahuna)", "115200/8/n/1", nullptr, nullptr, "kahuna_switcher_test.cpp", "KahunaSwitcher, DisplaysFollowTheTableCyclesThroughTheReentriesAfterLearning"},
    {40, "SONY-SBE", "router (Sony SBE)", nullptr, nullptr, nullptr, "sbe_test.cpp", "Sbe, TablesHeartbeatsTakeAndNameRecord"},
    {41, "PESAE", "router (PESA, TCP)", nullptr, nullptr, nullptr, "iprouter_perc_test.cpp", "PercRouters, NamedAndNumericPollsRefreshesStatusAndTakes"},
    {42, "KMRCP58", "panel (in-house CP58 router panel)", "9600/7/e/2", nullptr, nullptr, "inhouse_test.cpp", "Inhouse, R12BusAndPresetsAndTheCp58Panel"},
    {43, "VIKINX", "router (Vikinx)", nullptr, nullptr, nullptr, "iprouter_test.cpp", "IpRouters, VikinxPingLevelStatusReportsAndTakes"},
    {44, "USSC12", "router (Utah SC-12)", "9600/8/n/1", nullptr, nullptr, nullptr, nullptr},
    {45, "USAVS1", "router (Utah AVS-1)", "9600/8/n/1", nullptr, nullptr, nullptr, nullptr},
    {46, "USRCP1", "router (Utah RCP-1)", "9600/8/n/1", nullptr, nullptr, "pesa_utah_serial_test.cpp", "PesaUtahSerial, BothRoutersArePolledReportCrosspointsAndTakeOnTheLine"},
    {47, "HARRIS", "router (Harris, serial)", "9600/8/n/1", nullptr, nullptr, nullptr, nullptr},
    {48, "HARRISIP", "router (Harris, TCP)", nullptr, nullptr, nullptr, "iprouter_test.cpp", "IpRouters, HarrisLoginQueriesStatusAndTakes"},
    {49, "PROBSYS2", "router (Pro-Bel System 2)", "9600/8/n/1", nullptr, nullptr, nullptr, nullptr},
    {50, "PROBAUR", "router (Pro-Bel Aurora)", "9600/8/n/1", nullptr, nullptr, nullptr, nullptr},
    {51, "PROBFRW", "router (Pro-Bel Freeway)", "9600/8/n/1", nullptr, nullptr, nullptr, nullptr},
    {52, "PROBKX", "router (Pro-Bel, Miranda)", "9600/8/n/1", nullptr, nullptr, nullptr, nullptr},
    {53, "QUARTZE", "router (Quartz, TCP)", nullptr, nullptr, nullptr, "iprouter_quartz_test.cpp", "QuartzRouters, EqxAndSerialPollsUpdatesAndTakes"},
    {54, "EVTZSYM", "router (Symphony)", nullptr, nullptr, nullptr, "iprouter_test.cpp", "IpRouters, SymphonyQueriesNotificationsAndTakes"},
    {55, "KAYAK", "production switcher (Kayak, the DD35 driver)", "38400/8/e/2", nullptr, nullptr, nullptr, nullptr},
    {56, "KAYENNE", "production switcher (Kayenne)", "115200/8/n/1", nullptr, nullptr, "kayenne_switcher_test.cpp", "KayenneSwitcher, TheSuiteBusCarriesTheStageAssignedToItAndNamesShowAsLabels"},
    {57, "SWR-ZIZU", "production switcher (names and buses over a Zizu link)", nullptr, nullptr, nullptr, "zizu_test.cpp", "ZizuReceiver, SwitcherNamesAndBusCrosspointsReachTheRouterThroughTheRealProgram"},
    {58, "nvudp", "router (NVision, UDP)", nullptr, nullptr, nullptr, "nvudp_test.cpp", "Nvudp, RequestStatusTakeAndTheMoveToTheBackup"},
    {59, "hlrce", "router (LRC, TCP)", nullptr, nullptr, nullptr, "iprouter_lrc_test.cpp", "IpRouterLrcUtah, QueriesReportsAndTakes"},
    {60, "utahe", "router (Utah, TCP)", nullptr, nullptr, nullptr, "iprouter_lrc_test.cpp", "IpRouterLrcUtah, QueriesReportsAndTakes"},
    {61, "SMS7NDXA", "router (SMS 7000 by index, serial)", nullptr, nullptr, nullptr, "sms7ndx_test.cpp", "Sms7ndx, SerialAndTcpPollNamesReportAndTakeByIndex"},
    {62, "SMS7NDXE", "router (SMS 7000 by index, TCP)", nullptr, nullptr, nullptr, "sms7ndx_test.cpp", "Sms7ndx, SerialAndTcpPollNamesReportAndTakeByIndex"},
    {63, "HARRIS2E", "router (Harris, second TCP protocol)", nullptr, nullptr, nullptr, nullptr, nullptr},
    {64, "TENXLA", "router (Tenxl)", "38400/8/n/1", nullptr, nullptr, "vd6464_test.cpp", "Vd6464, Vd6464AndTenxlRoutersAreReadAndSwitchedAndSigmaStaysSilent"},
    {65, "MVS8000X", "production switcher (MVS-8000X)", "38400/8/o/1", nullptr, nullptr, nullptr, nullptr},
    {66, "DATATEKA", "router (Datatek)", "9600/8/n/2", nullptr, nullptr, "datatek_horizon_test.cpp", "DatatekHorizon, BothRoutersArePolledReportCrosspointsAndTakesAreSentOrRefused"},
    {67, "PESANE", "router (PESA numeric, TCP)", nullptr, nullptr, nullptr, "iprouter_perc_test.cpp", "PercRouters, NamedAndNumericPollsRefreshesStatusAndTakes"},
    {68, "BMVHE", "router (video hub)", nullptr, nullptr, nullptr, "road_test.cpp", "Road, CrosspointChangesReachTheDisplayInOrderWithTheirTextAndTally"},
    {69, "KFRAME", "production switcher (K-Frame)", nullptr, nullptr, nullptr, "kframe_switcher_test.cpp", "KframeSwitcher, SwitcherOutputTracedThroughTheReentryBusesOfAVpe"},
    {70, "TSLSWR", "production switcher (TSL 3.1/4.0 reader, serial)", "38400/8/e/1", nullptr, nullptr, "tsl_switcher_test.cpp", "TslSwitcher, Tsl31And40SerialClientAndServerSwitchersDriveLabelsBusesAndTally"},
    {71, "TSLSWRC", "production switcher (TSL 3.1/4.0 reader, TCP client)", nullptr, nullptr, nullptr, "tsl_switcher_test.cpp", "TslSwitcher, Tsl31And40SerialClientAndServerSwitchersDriveLabelsBusesAndTally"},
    {72, "TSLSWRS", "production switcher (TSL 3.1/4.0 reader, TCP server)", nullptr, nullptr, nullptr, "tsl_switcher_test.cpp", "TslSwitcher, Tsl31And40SerialClientAndServerSwitchersDriveLabelsBusesAndTally"},
    {79, "TSL5SWRC", "production switcher (TSL 5.0 reader, TCP client)", nullptr, nullptr, nullptr, "tsl_switcher_test.cpp", "TslSwitcher, Tsl50ClientWithBackupAndServerDriveLabelsAndTally"},
    {80, "TSL5SWRS", "production switcher (TSL 5.0 reader, TCP server)", nullptr, nullptr, nullptr, "tsl_switcher_test.cpp", "TslSwitcher, Tsl50ClientWithBackupAndServerDriveLabelsAndTally"},
    {91, "RDUHDLR", "UMD (the maker's serial RDUs)", "38400/7/e/2", nullptr, nullptr, "displays_rdu_serial_test.cpp", "DisplaysRduSerial, IdsIntensityContentChangeAndZeroIdAfterTheStartUpWait"},
    {92, "DBGPORT", "debug port (debug console on a serial port)", nullptr, nullptr,
     "DR on the serial port, no inputs or outputs: `DR1100000000000000005C000000DBG\\0\\0`", "dbgcon_test.cpp", "DebugConsole, PagesKeysFlagsAndNameDumpFromTheRemoteTerminal"},
    {93, "QMXCONA", "configuration console on serial port 1", "38400/7/e/1", nullptr,
     "start-up option `console1_enable=on` (no record)", nullptr, nullptr},
    {94, "DIO5311A", "GPI box (5311)", "38400/8/e/2", nullptr, nullptr, "gpi5311_test.cpp", "Gpi5311, TheBoxIsPolledAndItsInputSwitchesAnOutputGroup"},
    {95, "DIO5311V", "GPI box (5311, second kind)", "38400/8/e/2", nullptr, nullptr, nullptr, nullptr},
    {97, "KLDOHDLR", "multiviewer (Kaleido, serial)", "38400/8/n/1", nullptr, nullptr, "kaleido_serial_test.cpp", "KaleidoSerial, WindowsLayoutsAndRemovalsOnTheWire"},
    {98, "ZANDHDLR", "multiviewer (Zandar)", "9600/8/n/1", nullptr, nullptr, "zandar_test.cpp", "Zandar, LayoutSwitchShowsThePipsAndTheirChangesThroughTheRealProgram"},
    {99, "AVNUHDLR", "multiviewer (Avenue)", "38400/8/n/1", nullptr, nullptr, "avenue_test.cpp", "Avenue, ADevicesTextAndTalliesReachItsChannelAndFollowItsExpression"},
    {100, "KMMVCOM", "multiviewer (ULM-16, serial)", nullptr, nullptr, nullptr, nullptr, nullptr},
    {101, "KMMVNET", "multiviewer (ULM-16 chassis)", nullptr, nullptr, nullptr, "ulm16_test.cpp", "Ulm16, FramesChassisAndOutageThroughTheRealProgram"},
    {102, "KMMVFRM", "multiviewer window label (ULM-16 frame)", nullptr, nullptr, nullptr, "ulm16_test.cpp", "Ulm16, FramesChassisAndOutageThroughTheRealProgram"},
    {103, "KLDK2NET", "multiviewer (Kaleido-K2 node)", nullptr, nullptr, nullptr, "kaleido_test.cpp", "Kaleido, VariablesNodesAndGatewaysThroughTheConsole"},
    {104, "KLDK2FRM", "multiviewer window (Kaleido-K2 frame)", nullptr, nullptr, nullptr, "kaleido_test.cpp", "Kaleido, FramesUnderNodesReportAndOutliveAnotherNodesDeletion"},
    {105, "BARCONET", "multiviewer (Barco wall)", nullptr, nullptr, nullptr, "barco_test.cpp", "Barco, WallModulesSourcesLayoutsAndHeartbeatsOnTheWire"},
    {106, "BARCOSRC", "multiviewer source (Barco)", nullptr, nullptr, nullptr, "barco_test.cpp", "Barco, WallModulesSourcesLayoutsAndHeartbeatsOnTheWire"},
    {107, "RDU2170", "UMD (RDU-2170)", "38400/7/e/2", nullptr, nullptr, "rdu2170_test.cpp", "Rdu2170, IdsBoxContentShowAddressAndZeroIdOnTheLine"},
    {108, "ALTONET", "multiviewer (Kaleido-Alto node)", nullptr, nullptr, nullptr, "kaleido_test.cpp", "Kaleido, VariablesNodesAndGatewaysThroughTheConsole"},
    {109, "ALTOFRM", "multiviewer window (Kaleido-Alto frame)", nullptr, nullptr, nullptr, "kaleido_test.cpp", "Kaleido, FramesUnderNodesReportAndOutliveAnotherNodesDeletion"},
    {110, "QMXTM", "tally client port (applications read status and crosspoints)", nullptr,
     "TCP server, port 10013 (clients connect to the unit)", nullptr, "tmport_test.cpp", "TmPort, ClientGetsStatusReportsAndCrosspoints"},
    {111, "TSLHDLR", "UMD (TSL 3.1, serial)", "38400/8/e/1", nullptr, nullptr, "displays_serial_test.cpp", "DisplaysSerial, EachSerialDisplayShowsItsTextAndTallyAndTheirChange"},
    {112, "RDU21NET", "UMD (RDU-2110 network port)", nullptr, nullptr, nullptr, "displays_rdunet_test.cpp", "DisplaysRdunet, FramesOnMvpAndHvPortsShowTheirTextsAfterTheStartupWait"},
    {113, "RDU21FRM", "UMD (RDU-2110 frame)", nullptr, nullptr, nullptr, "displays_rdunet_test.cpp", "DisplaysRdunet, FramesOnMvpAndHvPortsShowTheirTextsAfterTheStartupWait"},
    {114, "AVTKHDLR", "multiviewer (Avitek)", "57600/8/n/1", nullptr, nullptr, "avitek_test.cpp", "Avitek, WindowsLampsColoursParametersDirectTextAndClearOverTheConsole"},
    {115, "VIPNET", "UMD (VIP network displays)", nullptr, nullptr, nullptr, "displays_vipnet_test.cpp", "DisplaysVipnet, DisplaysShareTheirConnectionAndShowTheirTextsAfterTheStartup"},
    {116, "DEV5312", "GPI box (5312, UDP)", nullptr, nullptr, nullptr, "gpi5312_test.cpp", "Gpi5312, TheBoxIsBoundAndItsInputSwitchesAnOutputGroupOverUdp"},
    {117, "DIO5312", "GPI box outputs (5312, UDP)", nullptr, nullptr, nullptr, "gpi5312_test.cpp", "Gpi5312, TheBoxIsBoundAndItsInputSwitchesAnOutputGroupOverUdp"},
    {118, "VEZIZOD", "UMD (Vezizod, serial)", "38400/7/e/2", nullptr, nullptr, "displays_rdu_serial_test.cpp", "DisplaysRduSerial, IdsIntensityContentChangeAndZeroIdAfterTheStartUpWait"},
    {119, "ULM4HD", "multiviewer (ULM-4HD)", nullptr, nullptr, nullptr, "displays_vipnet_test.cpp", "DisplaysVipnet, DisplaysShareTheirConnectionAndShowTheirTextsAfterTheStartup"},
    {120, "RDU-ZIZU", "names (source names to a Zizu switcher)", "38400/8/n/1", nullptr, nullptr, "zizu_names_test.cpp", "ZizuNames, TheSwitcherReadsShortAndLongNamesAndTheirChange"},
    {121, "RDUTSLC", "UMD (TSL 3.1/4.0, TCP client)", nullptr, nullptr, nullptr, "displays_network_test.cpp", "DisplaysNetwork, EachNetworkDisplayShowsItsTextAndTallyAndTheirChange"},
    {122, "RDUTSLS", "UMD (TSL 3.1/4.0, TCP server)", nullptr, nullptr, nullptr, "displays_network_test.cpp", "DisplaysNetwork, EachNetworkDisplayShowsItsTextAndTallyAndTheirChange"},
    {123, "RDUTSLU", "UMD (TSL 3.1/4.0, UDP)", nullptr, nullptr, nullptr, "displays_network_test.cpp", "DisplaysNetwork, EachNetworkDisplayShowsItsTextAndTallyAndTheirChange"},
    {124, "RDU4AE", "UMD (For-A)", nullptr, nullptr, nullptr, "displays_network_test.cpp", "DisplaysNetwork, EachNetworkDisplayShowsItsTextAndTallyAndTheirChange"},
    {125, "RDUTSLA", "UMD (TSL 4.0, serial)", "38400/8/e/1", nullptr, nullptr, "displays_serial_test.cpp", "DisplaysSerial, EachSerialDisplayShowsItsTextAndTallyAndTheirChange"},
    {126, "RDUTDCA", "UMD (TDC, serial)", "9600/8/n/1", nullptr, nullptr, "displays_serial_test.cpp", "DisplaysSerial, EachSerialDisplayShowsItsTextAndTallyAndTheirChange"},
    {127, "VGPIDEV", "GPI box (virtual GPI device)", nullptr, nullptr, nullptr, nullptr, nullptr},
    {128, "VGPIOUT", "GPI box outputs (virtual GPI device)", nullptr, nullptr, nullptr, nullptr, nullptr},
    {129, "RDUTHMA", "UMD (Thomson, serial)", "38400/8/e/1", nullptr, nullptr, "displays_serial_test.cpp", "DisplaysSerial, EachSerialDisplayShowsItsTextAndTallyAndTheirChange"},
    {130, "RDUGSWR", "names (switcher names server)", nullptr,
     "TCP server, port in the record (switchers connect to the unit)",
     "SD (type /2C, port digit 9, the name field the switcher's address and port, then its port name and `::`): "
     "`SD1900011\\0/00107F000001:2649SWA::A1\\02C`",
     "gswr_names_test.cpp", "GswrNames, SwitchersReadTheNamesOfTheirServerPortInTurn"},
    {131, "RDUPRD2", "UMD (PRD2, TCP client)", nullptr, nullptr, nullptr, nullptr, nullptr},
    {132, "HVNET", "UMD (HV network port)", nullptr, nullptr, nullptr, "displays_rdunet_test.cpp", "DisplaysRdunet, FramesOnMvpAndHvPortsShowTheirTextsAfterTheStartupWait"},
    {133, "HVFRM", "UMD (HV frame)", nullptr, nullptr, nullptr, "displays_rdunet_test.cpp", "DisplaysRdunet, FramesOnMvpAndHvPortsShowTheirTextsAfterTheStartupWait"},
    {134, "RDU_LOG", "logger (tally log lines to logging hosts)", nullptr, nullptr, nullptr, "logger_client_test.cpp", "LoggerClient, HostsReadTheBannerThenALinePerChange"},
    {135, "TMVCTRL", "multiviewer (layout control over HTTP)", nullptr, nullptr, nullptr, "tmvctrl_test.cpp", "Tmvctrl, LayoutSelectionDiscoveredPostedCheckedAndRediscovered"},
    {137, "RDU_LSV", "logger (logging hosts connect to the unit)", nullptr,
     "TCP server, port 9800 unless the record names another (hosts connect to the unit)", nullptr, "logger_server_test.cpp", "LoggerServer, HostsReadTheBannerThenTheLinesInTheConfiguredFormat"},
    {138, "RDUTSL5U", "UMD (TSL 5.0, UDP)", nullptr, nullptr, nullptr, "road_test.cpp", "Road, CrosspointChangesReachTheDisplayInOrderWithTheirTextAndTally"},
    {139, "DVT5312", "GPI box (5312, TCP)", nullptr,
     "TCP, port 10023 (the box connects to the unit)", nullptr, "gpi5312tcp_test.cpp", "Gpi5312Tcp, TheBoxConnectsItsInputSwitchesAnOutputGroupAndAReconnectionSendsEveryOutput"},
    {140, "DIO5312T", "GPI box outputs (5312, TCP)", nullptr, nullptr, nullptr, "gpi5312tcp_test.cpp", "Gpi5312Tcp, TheBoxConnectsItsInputSwitchesAnOutputGroupAndAReconnectionSendsEveryOutput"},
};
// clang-format on

std::string hex(unsigned value, int digits) {
  // Sixteen characters hold the eight digits that a 32-bit value can need and the closing NUL;
  // snprintf would cut longer output rather than write past the end.
  char text[16];
  // The width is a minimum filled up with zeros, not a limit: hex(5, 2) gives 05 and hex(0x2C, 2)
  // gives 2C, but hex(300, 2) gives the three digits 12C. The records have fields of fixed width,
  // so a caller must choose a width that its largest value fits: two digits for a model below 256,
  // four for a 16-bit port.
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// The SD record's type field of a model: its type character, or "/" and the extended
// code (the record's last field); empty when no status-device type uses the model.
struct SdCode {
  // One character, or / when the model is found through the second type table. Empty means that
  // neither table leads to the model, and setup() then writes a DR record instead.
  std::string type;
  // Two hex digits that setup() puts at the very end of the record, after the NUL that closes the
  // name field. With a one-character type they are 00; with / they tell which type is meant.
  std::string extended;
};
// Searches backwards, from a model to its type. The type tables lead from a code to a type and
// statdev_lookup from a type to its model, so each entry is followed through both until the wanted
// model comes out. The first hit wins and the one-character table is searched first, so a model
// that both tables reach is shown with its character and 00. That first table ends at the entry
// whose code is 0.
SdCode sd_code(WORD model) {
  // Type 0 is the null type, never a device's.
  for (int i = 0; statdev_types[i].code; ++i)
    if (statdev_types[i].type != SD_NULL && statdev_lookup[statdev_types[i].type].model == model) return {std::string(1, statdev_types[i].code), "00"};
  // The extended code is not stored anywhere here: it is the entry's position in statdev_types2
  // plus 24 hex. Entry 0 becomes 24 and entry 8 becomes 2C. Inserting or moving entries in that
  // table therefore changes the codes printed on the page.
  for (int i = 0; i < STATDEV_TYPE_CODES2; ++i)
    if (statdev_lookup[statdev_types2[i]].model == model) return {"/", hex(0x24u + static_cast<unsigned>(i), 2)};
  // Both strings are empty, which is a valid answer and not an error: the caller tests
  // type.empty() before it uses either.
  return {};
}

// Any one of the three flags is enough. transport() asks this only after it has dealt with UDP and
// GPI links, so the answer affects just the rows described as TCP.
bool is_server(const COM_MODEL& row) { return (row.attrib & (CMA_SERVER | CMA_RTRSRV | CMA_UMDSRV)) != 0; }
bool is_udp(const COM_MODEL& row) {
  // Either the attribute or the address type can mark a row as UDP, so a row without the flag
  // still counts when its iptype is 2 or 3.
  return (row.attrib & CMA_UDP) != 0 || row.iptype == 2 || row.iptype == 3;
}

// The transport, from the row's hardware class, handle kind, attributes and port.
std::string transport(const COM_MODEL& row, const Note& note) {
  // A text in the note replaces everything worked out below, and no line settings or port are
  // added to it. Row 110 uses this to say who connects to whom as well as the port.
  if (note.transport) return note.transport;
  // The hardware class decides first. The address type, the attributes and the port are looked at
  // only for classes that reach the default branch, which are described as network links.
  switch (row.hardware) {
    case COMM_HW_SERIAL:
      // The line settings are optional: with 9600/8/n/1 in the note the text is "serial port,
      // 9600/8/n/1", with a null line just "serial port". The null test is needed because a null
      // pointer cannot be joined to a string. Nothing else reads note.line, so settings given for
      // a row of another class do not reach the page.
      return std::string("serial port") + (note.line ? std::string(", ") + note.line : std::string());
    case COMM_HW_SBUS:
      return "Sony S-Bus line";
    case COMM_HW_VIRTUAL:
      // Such a row gets neither a port nor line settings, as it is reached over another row's
      // link. setup() fits this by naming a screen in the record where a network device has its
      // address.
      return "through its screen's connection (the screen is another row's device)";
    default:
      break;
  }
  // A port of 0 means that the driver table names none, so the text refers to the record: 10001
  // gives "port 10001" and 0 gives "port in the record".
  std::string port = row.ipport ? "port " + std::to_string(row.ipport) : std::string("port in the record");
  // The order of these three lines matters. A row that is marked both as UDP and as a server is
  // printed as UDP, because the server flags are not looked at until the last line.
  if (is_udp(row)) return "UDP, " + port;
  // A row is called a GPI link only while CMA_TCPIP is not set. With that flag it drops to the
  // next line and is described as a TCP server or client like other network rows.
  if (row.iptype == COMM_IPTYPE_NGPI && !(row.attrib & CMA_TCPIP)) return "network GPI link, " + port;
  // Client is what remains when no server flag is set. The words are meant from the unit's side,
  // as in the notes' own texts: with a server row the other end connects to the unit.
  return std::string(is_server(row) ? "TCP server, " : "TCP client, ") + port;
}

// Shows a message with its NULs as \0 (the console adds the ETX).
std::string shown(const std::string& message) {
  std::string s;
  // The loop goes by the string's length, so it passes NULs in the middle that would end a C
  // string. Each becomes two visible characters, a backslash and a 0. A digit may follow directly:
  // \02C at the end of an SD record is a NUL and then 2C, not an octal code.
  for (char c : message) s += c ? std::string(1, c) : std::string("\\0");
  return s;
}

// The record that sets the row's device up and one example message of it.
std::string setup(WORD model, const COM_MODEL& row, const Note& note) {
  // A handwritten example wins over the built one. Row 9 needs two short addresses packed into one
  // field, row 92 has no inputs or outputs, and row 93 is set up by a start-up option and not by a
  // record. The text is used unchanged and does not go through shown(), so its NULs must already
  // be written as \0.
  if (note.setup) return note.setup;
  const SdCode code = sd_code(model);
  // Two kinds of rows get a DR record: those in the router range, even if a status type should use
  // the same model, and those above it that sd_code() found no type for. From here on code.type is
  // known to be filled, which the SD part relies on.
  if (model < NUM_ROUTER_DEVICE_MODEL || code.type.empty()) {
    // A router record: interface 1, port digit, addresses, model, inputs, outputs, name, format.
    const bool serial = row.hardware == COMM_HW_SERIAL;
    // For model 4 on a serial port the pieces are DR, 1, 1, eight zeros, eight zeros, 04, 010,
    // 010, R1, NUL, NUL. The counts are hex, so 010 is the 16 named in the description. The second
    // address stays zero for no backup, and nothing stands between the last two NULs, which leaves
    // the format empty.
    const std::string message = std::string("DR") + "1" + (serial ? "1" : "0") + (serial ? "00000000" : "C0A80A14") +
                                "00000000" + hex(model, 2) + "010" + "010" + "R1" + '\0' + '\0';
    // The words in brackets repeat by hand what the message holds in hex: the address that ends in
    // 14 hex is the one that ends in 20 here, and 010 is 16. A change to one must be made to the
    // other, as nothing derives them from each other.
    return std::string("DR (") + (serial ? "serial port 1" : "at 192.168.10.20") + ", 16 inputs, 16 outputs): `" +
           shown(message) + "`";
  }
  // A status-device record: interface 1, port digit, address (ID 1, section 1), type,
  // size, name field, extended code.
  std::string name_field = "CAM1";
  // The starting values describe a serial device. Each branch below replaces the name field, the
  // port digit and the description together, so that the record and the words about it stay in
  // step.
  char port = '1';
  std::string where = "serial port 1";
  // This test has to come before the next one: a virtual row is not serial either, and would
  // otherwise be given a network address. Its name field holds the screen's name, two colons and
  // the window, and no address at all.
  if (row.hardware == COMM_HW_VIRTUAL) {
    name_field = "MV1::1";
    port = '0';
    where = "window 1 of screen MV1";
  } else if (row.hardware != COMM_HW_SERIAL) {
    // The port is added only when the driver table names one, always as four digits: 10001 becomes
    // :2711 and 80 becomes :0050. The name follows without a separator, and its C and A could be
    // read as hex digits too, so the fixed width is what shows where the port ends. With port 0
    // the name follows the eight address digits directly.
    name_field = std::string("C0A80A1E") + (row.ipport ? ":" + hex(row.ipport, 4) : std::string()) + "CAM1";
    // A network device has the digit 0 where a serial device has the number of its port, the same
    // as for a window above.
    port = '0';
    where = "at 192.168.10.30";
  }
  // A serial device with extended type 2C gives SD, 1, 1, 00011, NUL, /, 00, 10, CAM1, NUL, 2C,
  // shown as SD1100011\0/0010CAM1\02C. The NULs are added as characters; written as the string
  // "\0" they would add nothing, because a C string ends at its first NUL. The size must not be
  // 00, which would make the example delete the device.
  const std::string message = std::string("SD") + "1" + port + "00011" + '\0' + code.type + "00" + "10" +
                              name_field + '\0' + code.extended;
  // The extended code appears in the label only with /, as in "type /2C". A one-character type is
  // printed alone, although its record still ends in 00.
  return "SD (type " + (code.type == "/" ? "/" + code.extended : code.type) + ", " + where + "): `" +
         shown(message) + "`";
}

std::string shown_case(const Note& note) {
  // A null file name is the mark for a row without an end-to-end case. It must be caught here,
  // before the two pointers below are turned into strings.
  if (!note.e2e_file) return "none yet";
  // A note that names a file must name a case as well, since a null pointer cannot become a
  // string. The rows of the table give both or neither.
  std::string c = note.e2e_case;
  const size_t comma = c.find(", ");
  // The notes write suite and case with a comma and a space, and the page joins them with a dot:
  // "Kahuna, Frames" would become "Kahuna.Frames". Only the first such pair is replaced, and a
  // text without one is left as it is.
  if (comma != std::string::npos) c.replace(comma, 2, ".");
  // The notes hold the bare file name and the directory is added here, so moving the end-to-end
  // tests means changing this line and not the table. Only the path is put in backquotes; the case
  // name follows after a space.
  return "`tests/e2e/" + std::string(note.e2e_file) + "` " + c;
}

}  // namespace

// Gives out the table itself and not a copy. It is constant and lasts until the program ends, so a
// caller may keep references to its entries. Its order is also the order of the lines on the page.
const std::vector<Note>& notes() { return kNotes; }

bool has_driver(WORD row) {
  // The range test comes first because && stops there, which keeps a row number beyond the table
  // from being used as an index. A row without a driver can have either a null setup pointer or
  // null_setup, so both are tested. page() does not ask this function; it prints a line for every
  // note.
  return row < NUM_DEVICE_MODEL && comm_models_table[row].setup != nullptr && comm_models_table[row].setup != null_setup;
}

// Returns the whole page as one string and writes no file. The text depends only on the notes and
// the program's tables, with no time or machine name in it, so it can be compared with a stored
// page character by character.
std::string page() {
  // The record layouts described here are plain text and not derived from setup(). If the order or
  // width of a field changes there, this text has to change with it, or the examples below will
  // contradict it. The doubled backslash leaves a single one on the page.
  std::string out =
      "# Equipment the controller drives\n"
      "\n"
      "<!-- Written by tests/app/equipment_table_main.cpp (ninja -C build/test equipment_doc);\n"
      "     the EquipmentTable cases of app_tests fail when this page and the program differ. -->\n"
      "\n"
      "One line per row of the driver table (`app/comm_models.cpp`) that has a driver. A\n"
      "device is set up by a configuration message (on the console, port 10015 with\n"
      "`console2_enable=on`, or stored in the record file of its mnemonic):\n"
      "\n"
      "- **DR** (routers, production switchers and the devices read like them):\n"
      "  `DR`, interface `1`, port digit (the serial port, `0` for a network device), first\n"
      "  address (8 hex: the device's IP address, `00000000` on a serial port), second\n"
      "  address (8 hex, a backup; `00000000` none), model (2 hex: the row below), inputs and\n"
      "  outputs (3 hex each; both `000` delete it), the name, NUL, the format, NUL. The\n"
      "  format is the serial line (`9600/8/n/1`; empty: the driver's line shown below) or,\n"
      "  on a network device, `:<port>` for another TCP/UDP port than the default.\n"
      "- **SD** (status devices: UMDs, multiviewer windows, GPI boxes, names and loggers):\n"
      "  `SD`, interface `1`, port digit, the address (display ID and section digit), NUL,\n"
      "  the type (a character, or `/` with the extended code at the end), `00`, the size\n"
      "  (`10`; `00` deletes), the name field, NUL, the extended code. On a network device\n"
      "  the name field starts with the IP address in hex and `:` with the port in hex;\n"
      "  a window of a multiviewer names its screen first (`MV1::1`).\n"
      "\n"
      "`\\0` is a NUL; the console adds the ETX that ends each message. The addresses in\n"
      "the examples are placeholders.\n"
      "\n"
      "| Row | Model | What it is | Transport | Set up by (one example) | Shown working in |\n"
      "|---|---|---|---|---|---|\n";
  for (const Note& note : kNotes) {
    // The note's row number is used directly as the index, so each note must name a row that the
    // driver table has. Numbers left out of the notes, such as 12, simply give no line.
    const COM_MODEL& row = comm_models_table[note.row];
    // Six cells in the order of the heading above. The model name is taken from the driver table
    // and not from the note, so the page shows what the program uses. A vertical bar inside one of
    // the texts would start a new cell and shift the rest of the line.
    out += "| " + std::to_string(note.row) + " | `" + row.name + "` | " + note.kind + " | " + transport(row, note) +
           " | " + setup(note.row, row, note) + " | " + shown_case(note) + " |\n";
  }
  return out;
}

}  // namespace equipment
