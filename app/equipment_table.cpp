// The equipment page: see equipment_table.h.
#include "equipment_table.h"

#include <cstdio>
#include <string>

#include "comm/comm_model.h"
#include "comm_models.h"
#include "comm/serial/comasync.h"
#include "drivers/iprouter/bmvhe.h"
#include "drivers/multiviewer/barco.h"
#include "drivers/multiviewer/kldk2.h"
#include "drivers/multiviewer/kmmv.h"
#include "statdev/statdev.h"

namespace equipment {

namespace {

// clang-format off
const std::vector<Note> kNotes = {
    {1, "SMS7000A", "router (SMS 7000)", "9600/8/n/1", nullptr, nullptr, "layered_test.cpp", "Layered, Sms7000OverTcpAndSerialPollReportAndTake"},
    {2, "SMS7000E", "router (SMS 7000)", nullptr, nullptr, nullptr, "layered_test.cpp", "Layered, Sms7000OverTcpAndSerialPollReportAndTake"},
    {3, "HORIZONA", "router (Horizon)", "9600/7/e/1", nullptr, nullptr, "datatek_horizon_test.cpp", "DatatekHorizon, BothRoutersArePolledReportCrosspointsAndTakesAreSentOrRefused"},
    {4, "GVG4000A", "production switcher (GVG 4000)", "76800/8/n/1", nullptr, nullptr, "gvg4000_switcher_test.cpp", "Gvg4000Switcher, DisplaysFollowTheStatusTableAndABadChecksumChangesNothing"},
    {5, "GVG3000A", "production switcher (GVG 3000, the GVG 4000 driver)", "76800/8/n/1", nullptr, nullptr, "gvg4000_switcher_test.cpp", "Gvg4000Switcher, DisplaysFollowTheStatusTableAndABadChecksumChangesNothing"},
    {6, "BCS3000A", "router (BCS 3000)", "9600/8/n/1", nullptr, nullptr, "bcs_serial_test.cpp", "BcsSerial, LinkStartsStatusReachesTheDisplayAndTheTakeGoesOutUnderXonXoff"},
    {7, "PESALYNX", "router (PESA Lynx)", "9600/8/n/2", nullptr, nullptr, "pesa_utah_serial_test.cpp", "PesaUtahSerial, BothRoutersArePolledReportCrosspointsAndTakeOnTheLine"},
    {8, "LEITCH32", "router (Leitch)", "9600/8/n/1", nullptr, nullptr, "serialrouter_test.cpp", "SerialRouter, LeitchRouterIsPolledReportsCrosspointsAndTakesOnTheLine"},
    {9, "SONYDVSS", "router (Sony DVS)", nullptr, nullptr,
     "DR, address 1 = the router's S-Bus address (top byte) and the unit's (low byte): `DR10300000230000000009010010SONY\\0\\0`",
     "sony_test.cpp", "Sony, RouterSetUpOptionSecondRoutersAndRemoval"},
    {10, "UTAHA", "router (Utah, ASCII)", "9600/8/n/1", nullptr, nullptr, "pesa_utah_serial_test.cpp", "PesaUtahSerial, BothRoutersArePolledReportCrosspointsAndTakeOnTheLine"},
    {11, "PROBSYS3", "router (Pro-Bel, general protocol)", "9600/8/n/1", nullptr, nullptr, "probel_test.cpp", "Probel, TakesInterrogatesAndTalliesOnBothFramings"},
    {13, "GVM2100A", "production switcher (M-2100 master control)", "38400/8/n/1", nullptr, nullptr, "m2100_switcher_test.cpp", "M2100Switcher, MasterControlAndPanelReachTheDisplays"},
    {14, "GVM21PNL", "production switcher (M-2100 panel)", "9600/8/n/1", nullptr, nullptr, "m2100_switcher_test.cpp", "M2100Switcher, MasterControlAndPanelReachTheDisplays"},
    {15, "SIGMAA", "router (Sigma): a placeholder, not served", nullptr,
     "none: the unit refuses the set-up and stores nothing", nullptr, "vd6464_test.cpp", "Vd6464, Vd6464AndTenxlRoutersAreReadAndSwitchedAndSigmaStaysSilent"},
    {16, "BTSMPK", "production switcher (BTS MPK)", "38400/8/e/2", nullptr, nullptr, "mpk_switcher_test.cpp", "MpkSwitcher, BtsAndDd35BusesAnsweredAndTheirTallyShownThroughTheRealProgram"},
    {17, "TALIA", "router (EOS 2000)", "57600/8/n/1", nullptr, nullptr, "eos2000_test.cpp", "Eos2000, TablesAreLoadedOutputsMappedByNameAndSourcesReported"},
    {18, "PESA3500", "router (PESA 3500)", "9600/8/n/2", nullptr, nullptr, "pesa_utah_serial_test.cpp", "PesaUtahSerial, BothRoutersArePolledReportCrosspointsAndTakeOnTheLine"},
    {19, "KMALMS", "alarm controller network", "38400/8/n/1 (RS-485)", nullptr, nullptr, "alarm_network_test.cpp", "AlarmNetwork, AControllerIsAddressedConfiguredAndListed"},
    {20, "KMW6", "router (in-house W6, coax)", "19200/8/e/1", nullptr, nullptr, "inhouse_test.cpp", "Inhouse, W6StatusAndTakesOnItsPolls"},
    {21, "BCSMARS", "router (BCS Mars)", "9600/8/n/1", nullptr, nullptr, "more_routers_test.cpp", "MoreRouters, UtahScAvsHarrisMarsAndHarris2eReportAndTakeInTheirOwnForms"},
    {22, "PHILDD35", "production switcher (Philips DD35)", "38400/8/e/2", nullptr, nullptr, "mpk_switcher_test.cpp", "MpkSwitcher, BtsAndDd35BusesAnsweredAndTheirTallyShownThroughTheRealProgram"},
    {23, "KALYPSO", "production switcher (Kalypso)", "115200/8/n/1", nullptr, nullptr, "kalypso_switcher_test.cpp", "KalypsoSwitcher, DisplaysTraceTheOnAirSourceThroughTheExLoopSignal"},
    {24, "BKDS7700", "production switcher (Sony DVS-7700)", "38400/8/o/1", nullptr, nullptr, "bkds7700_switcher_test.cpp", "Bkds7700Switcher, RequestsBusByBusFollowsPgmThroughPgmoutAndRecoversTheLine"},
    {25, "QUARTZ", "router (Quartz, serial)", "38400/8/n/1", nullptr, nullptr, "iprouter_quartz_test.cpp", "QuartzRouters, EqxAndSerialPollsUpdatesAndTakes"},
    {26, "NVISION", "router (NVision, serial)", "38400/8/n/1", nullptr, nullptr, "nvser_test.cpp", "NvisionSerial, RouterIsScannedPolledReportsCrosspointsAndTakesOnTheLine"},
    {27, "PRBLGSP", "router (Pro-Bel, general switcher protocol)", "9600/8/n/1", nullptr, nullptr, "probel_test.cpp", "Probel, TakesInterrogatesAndTalliesOnBothFramings"},
    {28, "MVS8000", "production switcher (MVS-8000)", "38400/8/o/1", nullptr, nullptr, "mvs8000_switcher_test.cpp", "Mvs8000Switcher, BreakSweepNamesAndPushedStatusThroughTheRealProgram"},
    {29, "KMR12", "router (in-house R12, coax)", "9600/8/e/2", nullptr, nullptr, "inhouse_test.cpp", "Inhouse, R12BusAndPresetsAndTheCp58Panel"},
    {30, "KML21", "Line 21 decoder (caption text to displays)", "38400/8/e/1", nullptr, nullptr, "kml21_test.cpp", "Kml21, ADecoderIsPolledByIdAndItsXdsTextReachesADisplay"},
    {31, "ADAM", "names (intercom labels)", "9600/7/e/2", nullptr, nullptr, "adam_labels_test.cpp", "AdamLabels, IntercomLabelsFollowTheRoutersInputNames"},
    {32, "ZOVIR", "panel (buttons and lamps)", "38400/8/e/1", nullptr, nullptr, "zovir_test.cpp", "Zovir, APanelIsAssignedPolledAndItsButtonLightsALampGroup"},
    {33, "ENCOREA", "router (Encore, serial)", "9600/8/n/1", nullptr, nullptr, "encore_test.cpp", "Encore, AreasShareOneSerialLinkAndTheTcpPortReachesItsListener"},
    {34, "ENCOREE", "router (Encore, TCP)", nullptr, nullptr, nullptr, "encore_test.cpp", "Encore, AreasShareOneSerialLinkAndTheTcpPortReachesItsListener"},
    {35, "SNLWILC", "production switcher (Snell & Wilcox)", "38400/8/o/1", nullptr, nullptr, "snell_switcher_test.cpp", "SnellSwitcher, DisplaysFollowTheSwitcherTablesThroughItsBusesAndReentries"},
    {36, "VD6464", "router (VD 6464)", "19200/8/n/1", nullptr, nullptr, "vd6464_test.cpp", "Vd6464, Vd6464AndTenxlRoutersAreReadAndSwitchedAndSigmaStaysSilent"},
    {37, "NV9000", "router (NV9000 control system)", nullptr, nullptr, nullptr, "nv9000_test.cpp", "Nv9000, ParametersConversationTakeBackupAndRemoval"},
    {38, "NEXUS", "router (Nexus; its DR must give the line, the driver has none of its own)", "38400/8/n/1", nullptr,
     "DR (serial port 5, 16 inputs, 16 outputs, the line in the format): `DR15000000000000000026010010R38\\038400/8/n/1\\0`", "nexus_test.cpp", "Nexus, NexusIsQueriedReportsCrosspointsAndTakesAWish"},
    {39, "KAHUNA", "production switcher (Kahuna)", "115200/8/n/1", nullptr, nullptr, "kahuna_switcher_test.cpp", "KahunaSwitcher, DisplaysFollowTheTableCyclesThroughTheReentriesAfterLearning"},
    {40, "SONY-SBE", "router (Sony SBE)", nullptr, nullptr, nullptr, "sbe_test.cpp", "Sbe, TablesHeartbeatsTakeAndNameRecord"},
    {41, "PESAE", "router (PESA, TCP)", nullptr, nullptr, nullptr, "iprouter_perc_test.cpp", "PercRouters, NamedAndNumericPollsRefreshesStatusAndTakes"},
    {42, "KMRCP58", "panel (in-house CP58 router panel)", "9600/7/e/2", nullptr, nullptr, "inhouse_test.cpp", "Inhouse, R12BusAndPresetsAndTheCp58Panel"},
    {43, "VIKINX", "router (Vikinx)", nullptr, nullptr, nullptr, "iprouter_test.cpp", "IpRouters, VikinxPingLevelStatusReportsAndTakes"},
    {44, "USSC12", "router (Utah SC-12)", "9600/8/n/1", nullptr, nullptr, "more_routers_test.cpp", "MoreRouters, UtahScAvsHarrisMarsAndHarris2eReportAndTakeInTheirOwnForms"},
    {45, "USAVS1", "router (Utah AVS-1)", "9600/8/n/1", nullptr, nullptr, "more_routers_test.cpp", "MoreRouters, UtahScAvsHarrisMarsAndHarris2eReportAndTakeInTheirOwnForms"},
    {46, "USRCP1", "router (Utah RCP-1)", "9600/8/n/1", nullptr, nullptr, "pesa_utah_serial_test.cpp", "PesaUtahSerial, BothRoutersArePolledReportCrosspointsAndTakeOnTheLine"},
    {47, "HARRIS", "router (Harris, serial)", "9600/8/n/1", nullptr, nullptr, "more_routers_test.cpp", "MoreRouters, UtahScAvsHarrisMarsAndHarris2eReportAndTakeInTheirOwnForms"},
    {48, "HARRISIP", "router (Harris, TCP)", nullptr, nullptr, nullptr, "iprouter_test.cpp", "IpRouters, HarrisLoginQueriesStatusAndTakes"},
    {49, "PROBSYS2", "router (Pro-Bel System 2)", "9600/8/n/1", nullptr, nullptr, "more_routers_test.cpp", "MoreRouters, ProbelSystem2AndKxNumberMatricesAndLevelsByTheirModel"},
    {50, "PROBAUR", "router (Pro-Bel Aurora)", "9600/8/n/1", nullptr, nullptr, "probel_test.cpp", "Probel, TakesInterrogatesAndTalliesOnBothFramings"},
    {51, "PROBFRW", "router (Pro-Bel Freeway)", "9600/8/n/1", nullptr, nullptr, "probel_test.cpp", "Probel, TakesInterrogatesAndTalliesOnBothFramings"},
    {52, "PROBKX", "router (Pro-Bel, Miranda)", "9600/8/n/1", nullptr, nullptr, "more_routers_test.cpp", "MoreRouters, ProbelSystem2AndKxNumberMatricesAndLevelsByTheirModel"},
    {53, "QUARTZE", "router (Quartz, TCP)", nullptr, nullptr, nullptr, "iprouter_quartz_test.cpp", "QuartzRouters, EqxAndSerialPollsUpdatesAndTakes"},
    {54, "EVTZSYM", "router (Symphony)", nullptr, nullptr, nullptr, "iprouter_test.cpp", "IpRouters, SymphonyQueriesNotificationsAndTakes"},
    {55, "KAYAK", "production switcher (Kayak, the DD35 driver)", "38400/8/e/2", nullptr, nullptr, "mpk_switcher_test.cpp", "MpkSwitcher, BtsAndDd35BusesAnsweredAndTheirTallyShownThroughTheRealProgram"},
    {56, "KAYENNE", "production switcher (Kayenne)", "115200/8/n/1", nullptr, nullptr, "kayenne_switcher_test.cpp", "KayenneSwitcher, TheSuiteBusCarriesTheStageAssignedToItAndNamesShowAsLabels"},
    {57, "SWR-ZIZU", "production switcher (names and buses over a Zizu link)", "38400/8/e/2", nullptr,
     "DR on the switcher's tally (MPK) port, the first address the serial port of its Zizu link (`00000003`: port 3, "
     "opened at 38400/8/n/1): "
     "`DR15000000030000000039010010R57\\0\\0`", "zizu_test.cpp", "ZizuReceiver, SwitcherNamesAndBusCrosspointsReachTheRouterThroughTheRealProgram"},
    {58, "nvudp", "router (NVision, UDP)", nullptr, nullptr,
     "DR (at 192.168.10.20, 16 inputs, 16 outputs), then an output of it, which the unit asks the router "
     "about (RO: router, NUL, output name, NUL, the output's number and level, NUL, `10`): "
     "`DR10C0A80A14000000003A010010R58\\0\\0` `ROR58\\0OUT1\\0001[1]\\010`", "nvudp_test.cpp", "Nvudp, RequestStatusTakeAndTheMoveToTheBackup"},
    {59, "hlrce", "router (LRC, TCP)", nullptr, nullptr, nullptr, "iprouter_lrc_test.cpp", "IpRouterLrcUtah, QueriesReportsAndTakes"},
    {60, "utahe", "router (Utah, TCP)", nullptr, nullptr, nullptr, "iprouter_lrc_test.cpp", "IpRouterLrcUtah, QueriesReportsAndTakes"},
    {61, "SMS7NDXA", "router (SMS 7000 by index, serial)", "9600/8/n/1", nullptr, nullptr, "sms7ndx_test.cpp", "Sms7ndx, SerialAndTcpPollNamesReportAndTakeByIndex"},
    {62, "SMS7NDXE", "router (SMS 7000 by index, TCP)", nullptr, nullptr, nullptr, "sms7ndx_test.cpp", "Sms7ndx, SerialAndTcpPollNamesReportAndTakeByIndex"},
    {63, "HARRIS2E", "router (Harris, second TCP protocol)", nullptr, nullptr, nullptr, "more_routers_test.cpp", "MoreRouters, UtahScAvsHarrisMarsAndHarris2eReportAndTakeInTheirOwnForms"},
    {64, "TENXLA", "router (Tenxl)", "38400/8/n/1", nullptr, nullptr, "vd6464_test.cpp", "Vd6464, Vd6464AndTenxlRoutersAreReadAndSwitchedAndSigmaStaysSilent"},
    {65, "MVS8000X", "production switcher (MVS-8000X)", "38400/8/o/1", nullptr, nullptr, "more_devices_test.cpp", "MoreDevices, Mvs8000xIsSweptInItsOwnFormAndItsAuxBusReachesADisplay"},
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
    {92, "DBGPORT", "debug port (starts the paged debug console)",  nullptr,
     "none of its own: the paged debug console it starts is shown on the remote terminal (TCP server, port 10001)",
     "DR naming the model, no inputs or outputs; set up at once and not kept in the record file, so it is sent "
     "again after each start: `DR1500000000000000005C000000DBG\\0\\0`", "dbgcon_test.cpp", "DebugConsole, PagesKeysFlagsAndNameDumpFromTheRemoteTerminal"},
    {93, "QMXCONA", "configuration console on serial port 1 (ttyXR10)", "38400/7/e/1",
     "serial port, 38400/7/e/1 on `/dev/ttyXR10` (port 1), the unit speaks first",
     "no record: the start-up option `console1_enable`, on by default (it holds serial port 1; "
     "`console1_enable=off` in `QMXARG.TXT` frees the port for a device)", "more_devices_test.cpp", "MoreDevices, SerialConsoleFramesSetUpAndChangeADisplay"},
    {94, "DIO5311A", "GPI box (5311)", "38400/8/e/2", nullptr, nullptr, "gpi5311_test.cpp", "Gpi5311, TheBoxIsPolledAndItsInputSwitchesAnOutputGroup"},
    {95, "DIO5311V", "GPI box (5311, second kind)", "38400/8/e/2", nullptr,
     "SD of outputs of row 94's box on the same port (row 94's example first; an address of at most three "
     "characters: the first output's number in hex): `SD15001\\0/0010CAM95\\029`", "more_devices_test.cpp", "MoreDevices, Box5311vAnswersInFramesAndItsInputSwitchesAnOutputGroup"},
    {97, "KLDOHDLR", "multiviewer (Kaleido, serial)", "38400/8/n/1", nullptr, nullptr, "kaleido_serial_test.cpp", "KaleidoSerial, WindowsLayoutsAndRemovalsOnTheWire"},
    {98, "ZANDHDLR", "multiviewer (Zandar)", "9600/8/n/1", nullptr, nullptr, "zandar_test.cpp", "Zandar, LayoutSwitchShowsThePipsAndTheirChangesThroughTheRealProgram"},
    {99, "AVNUHDLR", "multiviewer (Avenue)", "38400/8/n/1", nullptr,
     "SD (type 9, serial port 5; the name field is the channel the text goes to, here `1.1.1`): "
     "`SD1500011\\0900101.1.1\\000`", "avenue_test.cpp", "Avenue, ADevicesTextAndTalliesReachItsChannelAndFollowItsExpression"},
    {100, "KMMVCOM", "multiviewer (ULM-16, serial)", nullptr,
     "serial port number only: the driver binds the chassis by its name and opens no line of its own", nullptr, "ulm16_test.cpp", "Ulm16, FramesChassisAndOutageThroughTheRealProgram"},
    {101, "KMMVNET", "multiviewer (ULM-16 chassis)", nullptr, nullptr, nullptr, "ulm16_test.cpp", "Ulm16, FramesChassisAndOutageThroughTheRealProgram"},
    {102, "KMMVFRM", "multiviewer window label (ULM-16 frame)", nullptr, nullptr, nullptr, "ulm16_test.cpp", "Ulm16, FramesChassisAndOutageThroughTheRealProgram"},
    {103, "KLDK2NET", "multiviewer (Kaleido-K2 node)", nullptr, nullptr, nullptr, "kaleido_test.cpp", "Kaleido, VariablesNodesAndGatewaysThroughTheConsole"},
    {104, "KLDK2FRM", "multiviewer window (Kaleido-K2 frame)", nullptr, nullptr,
     "SD type F, named `<node>::<window>`, once the variable `_SYSVAR_KALEIDO_LIST` gives its node an interface "
     "number (`MV1=1`); the frame is keyed by that interface: no plain example here, see "
     "`tests/e2e/kaleido_test.cpp`", "kaleido_test.cpp", "Kaleido, FramesUnderNodesReportAndOutliveAnotherNodesDeletion"},
    {105, "BARCONET", "multiviewer (Barco wall)", nullptr, nullptr, nullptr, "barco_test.cpp", "Barco, WallModulesSourcesLayoutsAndHeartbeatsOnTheWire"},
    {106, "BARCOSRC", "multiviewer source (Barco)", nullptr, nullptr, nullptr, "barco_test.cpp", "Barco, WallModulesSourcesLayoutsAndHeartbeatsOnTheWire"},
    {107, "RDU2170", "UMD (RDU-2170)", "38400/7/e/2", nullptr, nullptr, "rdu2170_test.cpp", "Rdu2170, IdsBoxContentShowAddressAndZeroIdOnTheLine"},
    {108, "ALTONET", "multiviewer (Kaleido-Alto node)", nullptr, nullptr, nullptr, "kaleido_test.cpp", "Kaleido, VariablesNodesAndGatewaysThroughTheConsole"},
    {109, "ALTOFRM", "multiviewer window (Kaleido-Alto frame)", nullptr, nullptr, nullptr, "kaleido_test.cpp", "Kaleido, FramesUnderNodesReportAndOutliveAnotherNodesDeletion"},
    {110, "QMXTM", "tally client port (applications read status and crosspoints)", nullptr,
     "TCP server, port 10013 (clients connect to the unit)",
     "SD (type Z; the address's first digit is the client's number, here 5): `SD105001\\0Z0010TM110\\000`", "tmport_test.cpp", "TmPort, ClientGetsStatusReportsAndCrosspoints"},
    {111, "TSLHDLR", "UMD (TSL 3.1, serial)", "38400/8/e/1", nullptr, nullptr, "displays_serial_test.cpp", "DisplaysSerial, EachSerialDisplayShowsItsTextAndTallyAndTheirChange"},
    {112, "RDU21NET", "UMD (RDU-2110 network port)", nullptr, nullptr, nullptr, "displays_rdunet_test.cpp", "DisplaysRdunet, FramesOnMvpAndHvPortsShowTheirTextsAfterTheStartupWait"},
    {113, "RDU21FRM", "UMD (RDU-2110 frame)", nullptr, nullptr, nullptr, "displays_rdunet_test.cpp", "DisplaysRdunet, FramesOnMvpAndHvPortsShowTheirTextsAfterTheStartupWait"},
    {114, "AVTKHDLR", "multiviewer (Avitek)", "57600/8/n/1", nullptr, nullptr, "avitek_test.cpp", "Avitek, WindowsLampsColoursParametersDirectTextAndClearOverTheConsole"},
    {115, "VIPNET", "UMD (VIP network displays)", nullptr, nullptr, nullptr, "displays_vipnet_test.cpp", "DisplaysVipnet, DisplaysShareTheirConnectionAndShowTheirTextsAfterTheStartup"},
    {116, "DEV5312", "GPI box (5312, UDP)", nullptr, nullptr,
     "the network GPI port (port digit `D`) made a 5312 port (DT) with its base (DG), then the box (SD type R, "
     "address `00040`: the box's base 0x40, size `40`: 64 points, the name field its IP address and name): "
     "`DT1D0002\\0` `DG1D0400\\0` `SD1D00040\\0R0040C0A80A1EBOX116\\000`", "gpi5312_test.cpp", "Gpi5312, TheBoxIsBoundAndItsInputSwitchesAnOutputGroupOverUdp"},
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
    {127, "VGPIDEV", "GPI box (virtual GPI device)", nullptr, nullptr,
     "the network GPI port (port digit `D`) made a virtual GPI port (DT) with its base (DG), then the device (SD "
     "type /27, address `00040`: base 0x40, size `40`: 64 points): "
     "`DT1D0003\\0` `DG1D0400\\0` `SD1D00040\\0/0040C0A80A1EBOX127\\027`", "more_devices_test.cpp", "MoreDevices, VirtualGpiDeviceInputSwitchesItsOutputGroupWithItsOwnFunctionCode"},
    {128, "VGPIOUT", "GPI box outputs (virtual GPI device)", nullptr, nullptr, nullptr, "more_devices_test.cpp", "MoreDevices, VirtualGpiDeviceInputSwitchesItsOutputGroupWithItsOwnFunctionCode"},
    {129, "RDUTHMA", "UMD (Thomson, serial)", "38400/8/e/1", nullptr, nullptr, "displays_serial_test.cpp", "DisplaysSerial, EachSerialDisplayShowsItsTextAndTallyAndTheirChange"},
    {130, "RDUGSWR", "names (switcher names server)", nullptr,
     "TCP server, port 9801 (the port in the name field; switchers connect to the unit)",
     "SD (type /2C, port digit 9, the name field the switcher's address and port, then its port name and `::`): "
     "`SD1900011\\0/00107F000001:2649SWA::A1\\02C`",
     "gswr_names_test.cpp", "GswrNames, SwitchersReadTheNamesOfTheirServerPortInTurn"},
    {131, "RDUPRD2", "UMD (PRD2, TCP client)", nullptr, nullptr, nullptr, "displays_network_test.cpp", "DisplaysNetwork, EachNetworkDisplayShowsItsTextAndTallyAndTheirChange"},
    {132, "HVNET", "UMD (HV network port)", nullptr, nullptr, nullptr, "displays_rdunet_test.cpp", "DisplaysRdunet, FramesOnMvpAndHvPortsShowTheirTextsAfterTheStartupWait"},
    {133, "HVFRM", "UMD (HV frame)", nullptr, nullptr, nullptr, "displays_rdunet_test.cpp", "DisplaysRdunet, FramesOnMvpAndHvPortsShowTheirTextsAfterTheStartupWait"},
    {134, "RDU_LOG", "logger (tally log lines to logging hosts)", nullptr, nullptr, nullptr, "logger_client_test.cpp", "LoggerClient, HostsReadTheBannerThenALinePerChange"},
    {135, "TMVCTRL", "multiviewer (layout control over HTTP)", nullptr, nullptr, nullptr, "tmvctrl_test.cpp", "Tmvctrl, LayoutSelectionDiscoveredPostedCheckedAndRediscovered"},
    {137, "RDU_LSV", "logger (logging hosts connect to the unit)", nullptr,
     "TCP server, port 9800 (hosts connect to the unit; a port in the name field replaces it)", nullptr, "logger_server_test.cpp", "LoggerServer, HostsReadTheBannerThenTheLinesInTheConfiguredFormat"},
    {138, "RDUTSL5U", "UMD (TSL 5.0, UDP)", nullptr, nullptr, nullptr, "road_test.cpp", "Road, CrosspointChangesReachTheDisplayInOrderWithTheirTextAndTally"},
    {139, "DVT5312", "GPI box (5312, TCP)", nullptr,
     "TCP client, port 10023 (the unit connects to the box at the record's address, always at port 10023, and "
     "again when the connection drops)",
     "the network GPI port (port digit `D`) made a TCP 5312 port (DT) with its base (DG), then the box (SD type /34, "
     "address `00040`: the box's base 0x40, size `40`: 64 points, the name field its IP address and name): "
     "`DT1D0005\\0` `DG1D0400\\0` `SD1D00040\\0/0040C0A80A1EBOX139\\034`", "gpi5312tcp_test.cpp", "Gpi5312Tcp, TheBoxConnectsItsInputSwitchesAnOutputGroupAndAReconnectionSendsEveryOutput"},
    {140, "DIO5312T", "GPI box outputs (5312, TCP)", nullptr, nullptr, nullptr, "gpi5312tcp_test.cpp", "Gpi5312Tcp, TheBoxConnectsItsInputSwitchesAnOutputGroupAndAReconnectionSendsEveryOutput"},
};
// clang-format on

std::string hex(unsigned value, int digits) {
  // The width is a minimum, padded with zeros: hex(10, 2) gives 0A and hex(9800, 4) gives 2648,
  // while a value too large for its width prints longer and is not cut. A longer field would shift
  // every field after it in a message, so callers pass values that fit. Sixteen bytes hold the
  // eight digits of a 32-bit value and any width used here, which is 2 or 4.
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// The SD record's type field of a model: its type character, or "/" and the extended
// code (the record's last field); empty when no status-device type uses the model.
struct SdCode {
  // An empty type is the sign of no match: setup() tests it to decide that the row is configured
  // by a router record instead of a status-device record.
  std::string type;
  // The text 00 for a type with a character of its own, otherwise two hex digits. It is filled in
  // both cases because setup() appends it to each SD message it composes, whichever kind the type
  // is.
  std::string extended;
};
// Searches backwards, from a model to the type that uses it. The first match wins, so a model used
// by several types is shown with the one listed first, and a one-character type is preferred to an
// extended one because its table is searched first. That table ends at the entry whose code is
// zero.
SdCode sd_code(WORD model) {
  // Type 0 is the null type, never a device's.
  for (int i = 0; statdev_types[i].code; ++i)
    if (statdev_types[i].type != SD_NULL && statdev_lookup[statdev_types[i].type].model == model) return {std::string(1, statdev_types[i].code), "00"};
  // The second table holds types without characters, so the position itself makes the code: index
  // 0 is 24 hex, index 3 is 27 and index 8 is 2C. Inserting an entry in the middle would change
  // the code of every entry after it. The walk goes by the count, as these entries have no code
  // that could end it.
  for (int i = 0; i < STATDEV_TYPE_CODES2; ++i)
    if (statdev_lookup[statdev_types2[i]].model == model) return {"/", hex(0x24u + static_cast<unsigned>(i), 2)};
  // Both fields stay empty. This is a normal result for routers and switchers, not an error.
  return {};
}

// Named because two places depend on it: the driver port table below, and setup(), which leaves
// the port out of the name field of this row's example although the transport column still states
// it.
constexpr WORD kUlm16Chassis = 101;

// Rows whose driver connects to a port of its own, whatever the table's port says: the
// page gives the port the driver uses.
struct DriverPort {
  // The number of the row in comm_models_table, the same number as a note's first field and the
  // model field of a message.
  WORD row;
  // The port in host order, as it is printed in decimal in the transport column and in hex in an
  // example's name field.
  WORD port;
};
// Searched by row number in network_port(), where an entry here wins over the port of the model
// table. The values are the drivers' own constants, so a changed constant reaches the page without
// an edit here. A new driver that dials a fixed port of its own needs an entry, or the page shows
// the model table's port for it.
const DriverPort kDriverPorts[] = {
    {RM_BMVHE, static_cast<WORD>(BMVHE_IP_PORT)},  // video hub
    {kUlm16Chassis, KMMV_IPPORT},                 // ULM-16 chassis
    {103, KLDK2_IPPORT},                          // Kaleido-K2 node
    {105, BARCO_IPPORT},                          // Barco wall
    {108, KLDK2_IPPORT},                          // Kaleido-Alto node
};

// A window row's screen: the row whose device the window belongs to. The window's
// example names the screen's example device (`MV<screen row>`).
struct Screen {
  // The row of the window, whose example sits at display ID 2 and carries the screen's name in its
  // name field.
  WORD window;
  // The row of the device that owns the connection. Its example must be sent before the window's,
  // since the window refers to it by name.
  WORD screen;
};
// Read in both directions: screen_of() goes from window to screen, and is_screen() asks whether a
// row appears on the right. A row of the virtual hardware class needs an entry, because otherwise
// its transport would speak of row 0 and its example would name a screen MV0.
const Screen kScreens[] = {{102, 101}, {104, 103}, {106, 105}, {109, 108}, {113, 112}, {133, 132}};

// Serial rows whose driver speaks first (polls, asks, greets): the unit's bytes reach
// the line as soon as the device is set up, before the device says anything.
const WORD kUnitSpeaksFirst[] = {6, 8, 10, 14, 17, 21, 24, 25, 28, 31, 33, 44, 45, 46, 47, 61, 65, 94, 97};

// Finds the screen that a window row belongs to. Transport text, example and the finished Row all
// take the number from here, so they name the same screen: for row 113 that is 112, and its
// example window is called MV112::1.
WORD screen_of(WORD row) {
  for (const Screen& s : kScreens)
    if (s.window == row) return s.screen;
  // Zero means that the row is not a window. It cannot be mistaken for a screen, because no pair
  // in the table uses row 0.
  return 0;
}
// Decides the prefix of an example's name. A screen has to be called MV and its row number, since
// setup() builds the window's name field from the same prefix and the screen's row. Row 101 thus
// becomes MV101, which is what row 102's example MV101::1 refers to; other status devices get CAM.
bool is_screen(WORD row) {
  for (const Screen& s : kScreens)
    if (s.screen == row) return true;
  return false;
}

// One of the three bits is enough. The answer is meaningful for a TCP row, so transport() and
// link_of() ask for it after they have ruled out serial, S-Bus, window, UDP and network GPI rows.
bool is_server(const COM_MODEL& row) { return (row.attrib & (CMA_SERVER | CMA_RTRSRV | CMA_UMDSRV)) != 0; }
// Tells UDP from the other network links.
bool is_udp(const COM_MODEL& row) {
  // The attribute bit and the handle kind are separate marks in the model table, and a row may
  // carry either one. Testing the bit alone would let a row marked by its kind fall through to the
  // TCP wording.
  return (row.attrib & CMA_UDP) != 0 || row.iptype == 2 || row.iptype == 3;
}

// The one source of a network row's port: transport(), setup() and rows() all call it, so the
// column, the example and the Row field cannot disagree. The driver's own port is looked up first
// and the model table's is the fallback.
WORD network_port(WORD model, const COM_MODEL& row) {
  for (const DriverPort& d : kDriverPorts)
    if (d.row == model) return d.port;
  // This may be zero, which means that the model table gives no port. The transport then says that
  // the port is in the record, and the example's name field carries no port part.
  return row.ipport;
}

// Asked for serial rows, where the answer adds a phrase to the transport column. The list is kept
// by hand and nothing in the model table can confirm it, so it has to be changed together with a
// serial driver that starts or stops sending before it is spoken to. A network row in the list
// would have no effect.
bool unit_speaks_first(WORD model) {
  for (WORD r : kUnitSpeaksFirst)
    if (r == model) return true;
  return false;
}

// The serial port the examples use: free while the configuration console holds port 1.
constexpr char kExamplePort = '5';

// The device a port digit opens for the row: its driver's logical port of that
// physical port, and the device of that logical port.
std::string serial_device(const COM_MODEL& row, int physical) {
  // A model without a map of logical ports has no device to name. The question mark goes into the
  // page as it is, so a missing map shows up there and does not stop the page from being written.
  if (!row.logical_port) return "?";
  // The port digit indexes the model's own map, which is why the same digit can open different
  // devices for different drivers. The index is not checked here, so the map must reach as far as
  // the digit; the callers pass 5, the value of the example port's digit.
  const WORD logical = row.logical_port[physical];
  // The map's entry is compared with the number of ports before it indexes the name table, so an
  // entry that stands for no real port gives a question mark and not a read past the table.
  return logical < ASYNC_PORT_COUNT ? port_name[logical] : "?";
}

// The transport, from the row's hardware class, handle kind, attributes and the port
// its driver uses.
std::string transport(WORD model, const COM_MODEL& row, const Note& note) {
  // A note's own text replaces everything worked out below, for rows whose link the model table
  // cannot describe fully. Row 110 uses it to say that clients connect to the unit. link_of() does
  // not look at this text, so a row's link still comes from the model table.
  if (note.transport) return note.transport;
  // The hardware class comes first because it settles the serial, S-Bus and window rows without a
  // port number. Classes not listed leave the switch and are treated as network links. link_of()
  // makes the same tests in the same order, so a change to one belongs in the other too.
  switch (row.hardware) {
    case COMM_HW_SERIAL:
      // The example port is a character constant. Appended to the text it prints as the digit 5,
      // and with the character 0 subtracted it becomes the number 5 that serial_device() needs as
      // an index. A note without a line setting is worded as taking its line from the format field
      // of the DR record, so a null is never appended. Row 8, for instance, gives 9600/8/n/1, the
      // device, port 5 and the phrase that the unit speaks first.
      return std::string("serial port, ") + (note.line ? note.line : "the line the DR's format gives") + " on `" +
             serial_device(row, kExamplePort - '0') + "` (port " + kExamplePort + ")" +
             (unit_speaks_first(model) ? ", the unit speaks first" : "");
    // No port digit or line setting is given here; a note for such a row explains the addressing
    // in its own example, as row 9 does.
    case COMM_HW_SBUS:
      return "Sony S-Bus line";
    case COMM_HW_VIRTUAL:
      // A window has no connection of its own, so the reader is sent to the screen's row: for row
      // 106 the text names row 105.
      return "through its screen's connection (row " + std::to_string(screen_of(model)) + ")";
    default:
      break;
  }
  // Worked out before the link kinds are told apart, because the UDP, network GPI and TCP texts
  // all end with it.
  const WORD ipport = network_port(model, row);
  std::string port = ipport ? "port " + std::to_string(ipport) : std::string("port in the record");
  // UDP is tested before the other two, so a row that carries a UDP mark is called UDP whatever
  // its remaining attributes say.
  if (is_udp(row)) return "UDP, " + port;
  // The handle kind alone does not decide: a network GPI row that also has the TCP attribute goes
  // on to the TCP wording below, where it is named as a client or a server.
  if (row.iptype == COMM_IPTYPE_NGPI && !(row.attrib & CMA_TCPIP)) return "network GPI link, " + port;
  // A Kaleido node is dialled once its own start-up countdown is over.
  const bool countdown = model == 103 || model == 108;
  // The countdown remark is tied to rows 103 and 108 by number, as nothing in the model table
  // marks them. Without it a reader who sets up a node and sees no connection for a minute would
  // take the example to be wrong.
  return std::string(is_server(row) ? "TCP server, " : "TCP client, ") + port +
         (countdown ? " (the unit dials the node once its start-up countdown, 60 s or more, is over: "
                      "`tests/e2e/kaleido_test.cpp` shows it)"
                    : "");
}

// The row's link, from the same hardware class, handle kind and attributes the
// transport column is written from.
Link link_of(const COM_MODEL& row) {
  // Gives programs the answer that transport() gives readers. rows() uses it to decide which of
  // the line, device and port fields to fill, so a row put in the wrong class would carry the
  // wrong fields and not just the wrong label.
  switch (row.hardware) {
    case COMM_HW_SERIAL:
      return Link::kSerial;
    case COMM_HW_SBUS:
      return Link::kSbus;
    case COMM_HW_VIRTUAL:
      return Link::kWindow;
    default:
      break;
  }
  // The order matters as it does in transport(): UDP, then network GPI, then TCP. A network GPI
  // row with a UDP mark is reported as UDP in both.
  if (is_udp(row)) return Link::kUdp;
  // With the TCP attribute set, the row is not counted as a network GPI link and gets its class
  // from the server test below.
  if (row.iptype == COMM_IPTYPE_NGPI && !(row.attrib & CMA_TCPIP)) return Link::kNetworkGpi;
  // What is left is TCP. Without one of the server attributes the unit is the side that dials, so
  // client is the default.
  return is_server(row) ? Link::kTcpServer : Link::kTcpClient;
}

// The name of a row's example device: a unit takes each name once (a second display
// of a name already in use is only warned about, and a router's name is its key), so
// every example is named after its row and the examples can be set up together.
std::string example_name(const char* kind, WORD row) { return kind + std::to_string(row); }

// Shows a message with its NULs as \0 (the ETX that ends it is left out).
std::string shown(const std::string& message) {
  // The result is longer than the message, as each NUL becomes two characters, a backslash and a
  // zero. It is meant for display and is not itself a message that can be sent.
  std::string s;
  // The loop runs over the string's stored length, so it passes the NULs inside the message and
  // does not stop at the first one. A NUL followed by the digits 00 reads as a backslash and three
  // zeros, which means one NUL and then two plain digits, and not an octal escape.
  for (char c : message) s += c ? std::string(1, c) : std::string("\\0");
  return s;
}

// The record that sets the row's device up and one example message of it.
std::string setup(WORD model, const COM_MODEL& row, const Note& note) {
  // A note's own example is returned untouched, for rows that need several records or fields the
  // general form lacks. Row 116 has to make and base a GPI port before its SD record can work.
  // Such a text must already be written with its NULs as backslash and zero, because shown() is
  // not applied to it.
  if (note.setup) return note.setup;
  // Looked up before the record kind is chosen, because a missing type is one of the two reasons
  // for writing a router record.
  const SdCode code = sd_code(model);
  // Either condition leads to a DR record: a model number in the router range, or a model that no
  // status-device type uses. The range is tested as well, so a router model keeps its DR record
  // even if a status-device type should name the same model.
  if (model < NUM_ROUTER_DEVICE_MODEL || code.type.empty()) {
    // A router record: interface 1, port digit, addresses, model, inputs, outputs, name, format.
    const bool serial = row.hardware == COMM_HW_SERIAL;
    // The NULs are added as single characters; as string literals they would count as empty text
    // and add nothing. The fields have fixed widths and no separators, so each must keep its
    // length. Row 8 gives DR, 1, 5, two addresses of eight zeros, 08, 010, 010, R8 and two NULs.
    // Row 37 has port digit 0, a network address and model 25, which is 37 in hex. The second NUL
    // closes an empty format.
    const std::string message = std::string("DR") + "1" + (serial ? kExamplePort : '0') +
                                (serial ? "00000000" : "C0A80A14") + "00000000" + hex(model, 2) + "010" + "010" +
                                example_name("R", model) + '\0' + '\0';
    // The sentence restates fields of the message and has to be changed with them: 010 is hex for
    // the 16 inputs and 16 outputs named here, and the place follows the same serial test as the
    // port digit and the first address.
    return std::string("DR (") + (serial ? std::string("serial port ") + kExamplePort : "at 192.168.10.20") +
           ", 16 inputs, 16 outputs): `" + shown(message) + "`";
  }
  // A status-device record: interface 1, port digit, address (ID 1, section 1), type,
  // size, name field, extended code. A screen's device is named MV<row>, and its windows
  // are at ID 2 on it.
  std::string name_field = example_name(is_screen(model) ? "MV" : "CAM", model);
  // These are the values for a serial device: ID 1, section 1. Examples of two serial rows
  // therefore share a port and an address, and cannot stand side by side without a change,
  // although their names differ.
  std::string address = "00011";
  // Kept as a character, since it is appended to the message as its port digit. The branches below
  // replace it with 0 for a device that is not on a serial line.
  char port = kExamplePort;
  // The words before the example. Each branch that changes the port or the address also changes
  // this text, so the description and the message stay in step.
  std::string where = std::string("serial port ") + kExamplePort;
  // Three cases: a window takes its name, address and port from its relation to a screen, a
  // network device puts its address in front of its name, and a serial device keeps the values set
  // above.
  if (row.hardware == COMM_HW_VIRTUAL) {
    // A Barco source is named by its module and input.
    const std::string screen = example_name("MV", screen_of(model));
    // The part before the double colon must equal the name in the screen's own example. Row 106
    // becomes MV105::Left.3 and row 109 becomes MV108::1. The name CAM and the row number, set
    // above, is dropped here because a window is found through its screen.
    name_field = screen + (model == 106 ? "::Left.3" : "::1");
    // ID 2, because the screen's example already stands at ID 1 under the same port digit. With
    // the same address the two records would describe one device.
    address = "00021";
    // A window has no serial port to name: it is reached over the connection of its screen, so the
    // digit is the one for a network device.
    port = '0';
    where = "ID 2, window 1 of row " + std::to_string(screen_of(model)) + "'s screen " + screen;
  } else if (row.hardware != COMM_HW_SERIAL) {
    // The same lookup that the transport column uses, so the port in the example is the one the
    // page says the driver connects to.
    const WORD ipport = network_port(model, row);
    // The parts run together without a separator before the name: eight hex digits, then a colon
    // and four hex digits when a port is known, then the name. The four-digit width is what shows
    // where the port ends, so port 80 has to be written 0050. The port part is left out when it is
    // zero, and for the ULM-16 chassis, whose name follows the address directly.
    name_field = std::string("C0A80A1E") + (ipport && model != kUlm16Chassis ? ":" + hex(ipport, 4) : std::string()) + name_field;
    // Digit 0 marks a network device. With the serial digit left in place the record would ask for
    // a serial port while its name field gives a network address.
    port = '0';
    where = "at 192.168.10.30";
  }
  // The first NUL ends the address, whose length may vary, and the second ends the name field, so
  // both must be single characters and not empty literals. The size 10 is hex and not 00, which
  // would delete the device. For a type without a character, such as the one with code 2C, the
  // type field is a slash and 2C comes last; for the others the record ends in 00.
  const std::string message = std::string("SD") + "1" + port + address + '\0' + code.type + "00" + "10" + name_field +
                              '\0' + code.extended;
  // The type is printed the way the notes write it: a slash and its code together, such as /2C,
  // although the message keeps the two in separate places. A one-character type is printed alone,
  // without the 00 that ends its record.
  return "SD (type " + (code.type == "/" ? "/" + code.extended : code.type) + ", " + where + "): `" + shown(message) +
         "`";
}

// Every row's example and its device's set-up are shown by the rows case; a row whose
// wire is shown working end to end also cites that case (for a second name of a driver,
// the case of the row it shares the driver with).
std::string shown_case(const Note& note) {
  // Built first because it ends the text in both cases, alone or after the row's own case.
  const std::string rows = "`tests/e2e/equipment_rows_test.cpp` EquipmentRows (the row's example and its device's set-up)";
  // A row without a case of its own cites just the shared one. The test comes before the case name
  // is read, so a note that gives a file must give a case too.
  if (!note.e2e_file) return rows;
  // A note writes the case as suite, comma, space and case name, and the page shows them joined by
  // a full stop: Nexus, NexusIsQueried and so on becomes Nexus.NexusIsQueried and so on.
  std::string c = note.e2e_case;
  const size_t comma = c.find(", ");
  // Text without the comma and space is kept as it is. The check is needed because replace()
  // throws when it is given a position beyond the end. The two replaced characters are the comma
  // and the space, and just the first pair is changed.
  if (comma != std::string::npos) c.replace(comma, 2, ".");
  // The file name in a note has no folder, which is added here, so a note that included the path
  // would have it twice.
  return "`tests/e2e/" + std::string(note.e2e_file) + "` " + c + "; " + rows;
}

}  // namespace

// Returns the table itself and not a copy; the reference stays good while the program runs. The
// table is filled when this file's globals are initialised, so another global's initialiser must
// not count on finding it filled.
const std::vector<Note>& notes() { return kNotes; }

// Joins each note with its row of the model table and works out the rest. It gives exactly one Row
// for each note, in the order of the notes, and page() relies on that to pair the two lists by
// position. The vector is built afresh at every call.
std::vector<Row> rows() {
  std::vector<Row> out;
  for (const Note& note : kNotes) {
    // The note's number is used as an index without a check, so each note must name a row that
    // exists in the model table. The numbers need not be consecutive: the notes go from 11 to 13
    // and from 72 to 79.
    const COM_MODEL& row = comm_models_table[note.row];
    // The fields are given by position, so their order has to follow the declaration of Row. The
    // model name is taken from the model table and not from the note, so the page shows the
    // program's name even where the note's differs. The two empty texts and the zero stand for the
    // line, the device and the port, which are filled below when the link has them.
    Row r{note.row, row.name, note.kind, transport(note.row, row, note), setup(note.row, row, note),
          link_of(row), "", "", 0, screen_of(note.row)};
    // Fills the fields that belong to the link and leaves the others empty or zero, so a serial
    // row has no network port and a network row has no line or device. S-Bus and window rows get
    // none of the three.
    if (r.link == Link::kSerial) {
      // A note without a line setting gives an empty text here, while the transport column words
      // the same case as the line given by the DR's format.
      r.line = note.line ? note.line : "";
      // The same port digit as in the serial example, so the device named here is the one that the
      // example's port opens.
      r.device = serial_device(row, kExamplePort - '0');
    } else if (r.link != Link::kSbus && r.link != Link::kWindow) {
      // May be zero, which means that the port comes from the record and not that the row has no
      // network link; the link field tells which kind of row it is.
      r.ip_port = network_port(note.row, row);
    }
    // Added without a condition. Leaving out a row here would shift the pairs that page() forms,
    // and later rows would cite another row's test case.
    out.push_back(r);
  }
  return out;
}

// Tells whether a row of the model table is served. It reads the table directly and does not ask
// whether a note exists, so it can be used to find a served row that has no note.
bool has_driver(WORD row) {
  // The bound is tested first, and the tests after it are skipped for a number outside the table,
  // so any WORD may be passed. A row counts as unserved in two ways: its set-up function is null,
  // or it is null_setup, which is a real address and would pass a plain null test.
  return row < NUM_DEVICE_MODEL && comm_models_table[row].setup != nullptr && comm_models_table[row].setup != null_setup;
}

// Returns the whole page as Markdown text and writes no file. The prose and the serial port table
// are fixed text; the rows at the end are worked out from the notes and the model table at each
// call.
std::string page() {
  // Facts in this text are typed in and do not follow the code: the example port 5, the list of
  // serial devices, the field widths and the ID of a window's example. A change to the example
  // port or to the record layouts in setup() has to be made here by hand. A NUL is written with a
  // doubled backslash, because a real one inside the literal would end the text at that point.
  std::string out =
      "# Equipment the controller drives\n"
      "\n"
      "<!-- Written by tests/app/equipment_table_main.cpp (ninja -C build/test equipment_doc);\n"
      "     the EquipmentTable cases of app_tests fail when this page and the program differ, and\n"
      "     tests/e2e/equipment_rows_test.cpp sends every example below to the real program. -->\n"
      "\n"
      "One line per row of the driver table (`app/comm_models.cpp`) that has a driver: what\n"
      "the device is, how the unit reaches it, one configuration message that sets it up,\n"
      "and the black-box case that shows it working. For a first display from a fresh\n"
      "`bash scripts/run` to a lit UMD, see\n"
      "[A first display, step by step](running.md#a-first-display-step-by-step).\n"
      "\n"
      "## Sending a configuration message\n"
      "\n"
      "A device is set up by a configuration message, sent on the configuration console or\n"
      "stored in the record file of its mnemonic (`DR.CFG`, `SD.CFG`, `SC.CFG` in the\n"
      "configuration folder) before the unit starts. The console over the network is TCP\n"
      "port 10015 of the unit; it listens when the option file `QMXARG.TXT` says\n"
      "`console2_enable=on`. A message is its two-letter mnemonic and its fields, and\n"
      "every message ends with ETX (the byte 0x03): a message without its ETX is ignored\n"
      "and stores nothing. In the examples `\\0` is a NUL byte (0x00) and the closing ETX\n"
      "is not shown. `scripts/send` sends a message written this way with its ETX (see\n"
      "`docs/running.md`). The console sends no acknowledgement: the record file, the\n"
      "unit's status reports and its output show the result. The addresses in the\n"
      "examples (192.168.10.20 for routers, 192.168.10.30 for the other devices) stand for\n"
      "your device's.\n"
      "\n"
      "The web console's \"Add a device\" view sets up each row below too: find the row by\n"
      "maker, model, protocol or row number, fill in its fields (they start at the row's\n"
      "example), and the view shows the message it composes, sends it and says whether the\n"
      "unit took it.\n"
      "\n"
      "The console checks a message's mnemonic, not its fields: each field is read at its\n"
      "place in the message, so a digit too many or too few shifts every field after it,\n"
      "and the message is taken, stored and acted on as read, without a word. A `DR` with\n"
      "one digit too many in its first address is a router of model 00 with 0x801 inputs;\n"
      "an `SD` whose size field is one digit short reads the first character of its name as\n"
      "part of the size. A message whose mnemonic the unit does not know is dropped, and\n"
      "the unit prints `unknown message \"<its first characters>\" (dropped)` (a WARNING\n"
      "report). To read back what the unit took, `bash scripts/records <mnemonic>` prints\n"
      "the records of `<mnemonic>.CFG` as messages written as in the examples here (`\\0` a\n"
      "NUL; `bash scripts/records SD /tmp/qmx-example` for the root folder of\n"
      "`scripts/run`): lay each one against its format below.\n"
      "\n"
      "## Serial ports\n"
      "\n"
      "The port digit of a message is the unit's serial port; `0` is a network device.\n"
      "\n"
      "| Port digit | Device |\n"
      "|---|---|\n"
      "| 1 | `/dev/ttyXR10` (held by the serial configuration console while `console1_enable` is on, the default) |\n"
      "| 2 | `/dev/ttyXR9` |\n"
      "| 3 | `/dev/ttyXR8` |\n"
      "| 4 | `/dev/ttyXR7` |\n"
      "| 5 | `/dev/ttyXR6` |\n"
      "| 6 | `/dev/ttyXR5` |\n"
      "| 7 | `/dev/ttyXR4` |\n"
      "| 8 | `/dev/ttyXR3` |\n"
      "| 9 | `/dev/ttyXR2` |\n"
      "\n"
      "Most drivers open these devices; a few (the coax routers) open another device for\n"
      "the same digit: the transport column of each serial row names the device its\n"
      "example's port opens.\n"
      "\n"
      "A device set up on port 1 while the console holds it is refused with \"WARNING:\n"
      "comm_model.cpp-391 Attempt to overwrite console port\" and nothing is stored: the\n"
      "examples use port 5. The serial ports are opened only with `serial_enable=on` in\n"
      "`QMXARG.TXT` (the bundled root has it off, for a machine without the serial card).\n"
      "The line settings below (speed/data bits/parity/stop bits) are those the driver\n"
      "opens the port with.\n"
      "\n"
      "## DR: routers, production switchers and devices read like them\n"
      "\n"
      "`DR`, interface `1`, the port digit, the first address (8 hex digits: the device's\n"
      "IP address, `00000000` on a serial port), the second address (8 hex, a backup\n"
      "device; `00000000` none), the model (2 hex digits: the row number below), the inputs\n"
      "and the outputs (3 hex digits each; both `000` delete the router), the router's name,\n"
      "NUL, the format, NUL. The format is empty (the driver's own line or port, as\n"
      "below), a serial line (`9600/8/n/1`) or, on a network device, `:<port>` for another\n"
      "TCP or UDP port.\n"
      "\n"
      "## SD: displays, multiviewer windows, GPI boxes, names and loggers\n"
      "\n"
      "`SD`, interface `1`, the port digit, the address, NUL, the type, `00`, the size, the\n"
      "name field, NUL, the extended code.\n"
      "\n"
      "- The address is the display ID in decimal followed by the section digit: `00011`\n"
      "  is display 1, section 1. The display ID is the address the display itself answers\n"
      "  to (on a TSL line its TSL address, 0-126); the section digit is `1` for the\n"
      "  display's first section (its only one on most displays), `2` for the second.\n"
      "- The type is a character, or `/` with the extended code at the end of the message.\n"
      "- The size is two hex digits: `10` on every device of this page; `00` deletes the\n"
      "  device.\n"
      "- The name field is the device's name. On a network device it starts with the\n"
      "  device's IP address in 8 hex digits, then, where the driver takes one, `:` and\n"
      "  the port in 4 hex digits (`C0A80A1E:2648` is 192.168.10.30, port 9800). A window\n"
      "  of a multiviewer names its screen's device, `::` and the window (`MV101::1`).\n"
      "- A name is unique in the unit. A second device given a name already in use is set\n"
      "  up all the same, with the unit's warning `RDU <n> dup name (not removed): <name>:...`,\n"
      "  and what looks the device up by its name finds only one of the two; a `DR` naming a\n"
      "  router already defined changes that router (a router's name is its key). Each\n"
      "  example below has a name of its own (`R<row>`, `CAM<row>`, `MV<row>`), so two of\n"
      "  them set up together keep their devices apart. Examples of one port digit also\n"
      "  share that port (and, displays, the address `00011`): give a second device there\n"
      "  a port or an address of its own.\n"
      "- A serial line is served for the first device set up on it (and the further devices\n"
      "  of that device's driver there). A device of another driver set up on the line after\n"
      "  it is kept in the configuration but not served, and the line stays the first\n"
      "  device's: a router with a warning that the port is in use (row 10's example on the\n"
      "  line of row 111's display: `attempt to assign a Utah router to a port in use`), a\n"
      "  display with the warning `Port conflict`. To move the line to the other device,\n"
      "  remove the first device, then remove the other and send it again.\n"
      "\n"
      "## SC: what a display shows\n"
      "\n"
      "A display shows nothing until its expression is set: with only its SD record a TSL\n"
      "line carries a blank frame. The expression is the SC message of the same port and\n"
      "address: `SC`, interface `1`, the port digit, the address, NUL, the expression,\n"
      "NUL, `FFFFFFFF`. `SC1500011\\0AC(1)'CAM 1'\\0FFFFFFFF` shows `CAM 1` with tally 1 on\n"
      "display 1 of port 5; `XPT('R1::001[1]')` shows the input on output 1 of router\n"
      "`R1`. `examples/README.md` shows complete configurations with their expressions.\n"
      "\n"
      "## Multiviewer windows\n"
      "\n"
      "A window row's device lives on its screen (the row given in its transport): set up\n"
      "the screen first, then each window at its own address, naming the screen. On the\n"
      "ULM-16 the chassis `MV101` is row 101's example and window 1 of it row 102's: window n\n"
      "is the chassis's key `binding.Tally<nn>` (`binding.Tally01` for window 1), and a\n"
      "tally colour c of the window's expression is sent as `tallystate0` 0 while bit 0 of\n"
      "c is set and `tallystate1` 0 while bit 1 of c is set (1 otherwise).\n"
      "\n"
      "## What you can watch\n"
      "\n"
      "The unit prints a line on its output (the terminal for `scripts/run`; `program.log`\n"
      "in the root folder for `scripts/example`) when a device's link comes online:\n"
      "\n"
      "    COMLED(<n>) : Device <link name> mod=<model>:<model's short name> lp=<port> id=<id>,<id> newly online\n"
      "\n"
      "with the link's number `<n>`, the name the driver gives the link, the driver-table\n"
      "model the driver counts the link under (`mod`, two digits at least) and that model's\n"
      "short name, the unit's logical port (`lp`) and the device's identifiers. The link\n"
      "name is not the device's name: a display line's link is its port's, shared by every\n"
      "display on it and named after the driver (`TSLUMD` for the TSL displays of a serial\n"
      "port, whatever the displays are called), and a router's, a switcher's and the ULM-16\n"
      "chassis's link has none (two spaces after `Device`). `mod` is the row for most\n"
      "drivers; a driver serving several rows counts every link of them under one row:\n"
      "the Utah routers (rows 10 and 44-46) under row 10. For example\n"
      "`COMLED(00) : Device  mod=37:NVISION Router Net lp=00 id=00000000,00000000 newly online`\n"
      "for row 37's router, and\n"
      "`COMLED(00) : Device  mod=10:US AVS-2 lp=05 id=00000000,00000000 newly online`\n"
      "for row 44's on port 5. The line says the driver has set the link up, not that the\n"
      "device answered: the unit counts a new link online until the driver's time-out has\n"
      "passed without a word from the device, and prints the line at its first check of\n"
      "the links (every half second) after the set-up, so a device that never answers is\n"
      "\"newly online\" too, within a second of its message. The time-out is the driver's\n"
      "own: 4 s (`tmo=4000`) for most serial routers (row 8's Leitch among them) and 6 s\n"
      "(`tmo=6000`) for the Utah routers, so row 44's link goes offline some 5.5 s after its\n"
      "\"newly online\" line; with the debug options below the unit prints each link's as it\n"
      "is set up (`comled_register  <source file>:<line> tmo=<ms> ...`). Each time the\n"
      "driver hears from the device the time-out starts again; past it the link goes\n"
      "offline without a line, and the same \"newly online\" line comes again when the\n"
      "device is heard once more. Display drivers that get no answers (TSL 3.1 on a\n"
      "serial line) keep their link online themselves while they send.\n"
      "\n"
      "To see that a device has not answered, turn on the link monitor's debug output with\n"
      "two lines in the option file `QMXARG.TXT`, `debug_flag=27,on` and `debug_verbosity=1`:\n"
      "the unit then prints, as link `<n>` of its \"newly online\" line passes its time-out\n"
      "unheard,\n"
      "\n"
      "    COMLED(<n>) : timed out\n"
      "\n"
      "(and, every half second, a line with the time left of each link online). The debug\n"
      "console's \"COMLED info\" page shows every link the same way: `tm=00000` (no time\n"
      "left) and `reg/run=1,0` (set up, not online) for a link whose device has not\n"
      "answered. A router's crosspoints and a display's text come back as status reports\n"
      "(`SR`) on a console that announced itself with `ZCONSOL1`.\n"
      "\n"
      "## The rows\n"
      "\n"
      "\"Shown working in\" is the black-box case that starts the real program and shows\n"
      "the device working; every row's example and its device's set-up at the port and\n"
      "line given here are also shown by `tests/e2e/equipment_rows_test.cpp`.\n"
      "\n"
      "| Row | Model | What it is | Transport | Set up by (one example) | Shown working in |\n"
      "|---|---|---|---|---|---|\n";
  // Taken once and kept, as each call of rows() works out every transport and example again.
  const std::vector<Row> all = rows();
  // Element i of both lists is the same device, since rows() adds one element for each note and
  // skips none. The test case is read from the note because a Row is not given it. Each cell goes
  // in as it is, so a vertical bar or a line break in a note would split the table row: the texts
  // in the notes must contain neither.
  for (size_t i = 0; i < all.size(); ++i)
    out += "| " + std::to_string(all[i].row) + " | `" + all[i].model + "` | " + all[i].kind + " | " + all[i].transport +
           " | " + all[i].setup + " | " + shown_case(kNotes[i]) + " |\n";
  return out;
}

}  // namespace equipment
