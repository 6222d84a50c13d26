#pragma once

namespace portavo {

// The migration-results event
inline constexpr char PVAnalyticsEventPayloadKeyFinalResult[] = "FinalResult";
inline constexpr char PVAnalyticsEventPayloadKeyError[] = "Error";
inline constexpr char PVAnalyticsEventPayloadKeySourceOSType[] = "SourceOSType";
inline constexpr char PVAnalyticsEventPayloadKeySourceType[] = "SourceType";
inline constexpr char PVAnalyticsEventPayloadKeySourceVersion[] = "SourceVersion";
inline constexpr char PVAnalyticsEventPayloadKeySourceModelID[] = "SourceModelID";
inline constexpr char PVAnalyticsEventPayloadKeySourceConnectionMedium[] = "SourceConnectionMedium";
inline constexpr char PVAnalyticsEventPayloadKeyOriginatingApplication[] = "OriginatingApplication";
inline constexpr char PVAnalyticsEventPayloadKeyRequestState[] = "RequestState";
inline constexpr char PVAnalyticsEventPayloadKeyTotalDataSize[] = "TotalDataSize";
inline constexpr char PVAnalyticsEventPayloadKeyTotalDuration[] = "TotalDuration";
inline constexpr char PVAnalyticsEventPayloadKeyAverageTransferRate[] = "AverageTransferRate";
inline constexpr char PVAnalyticsEventPayloadKeyPathingDuration[] = "PathingDuration";
inline constexpr char PVAnalyticsEventPayloadKeyApplicationsTotalSize[] = "ApplicationsTotalSize";
inline constexpr char PVAnalyticsEventPayloadKeyEnginePhase[] = "EnginePhase";
inline constexpr char PVAnalyticsEventPayloadKeyHomeDirectoriesCopyDuration[] =
    "HomeDirectoriesCopyDuration";
inline constexpr char PVAnalyticsEventPayloadKeyApplicationsCopyDuration[] =
    "ApplicationsCopyDuration";

// The overall-results event
inline constexpr char PVAnalyticsEventPayloadKeyMigrationID[] = "MigrationID";
inline constexpr char PVAnalyticsEventPayloadKeyOriginatingApp[] = "OriginatingApp";
inline constexpr char PVAnalyticsEventPayloadKeyRequestState_1[] = "RequestState";
inline constexpr char PVAnalyticsEventPayloadKeyPhase[] = "Phase";
inline constexpr char PVAnalyticsEventPayloadKeySourceType_1[] = "SourceType";
inline constexpr char PVAnalyticsEventPayloadKeyResult[] = "Result";
inline constexpr char PVAnalyticsEventPayloadKeyErrorSignature[] = "ErrorSignature";
inline constexpr char PVAnalyticsEventPayloadKeySizeTransferred[] = "SizeTransferred";
inline constexpr char PVAnalyticsEventPayloadKeySizeExpected[] = "SizeExpected";
inline constexpr char PVAnalyticsEventPayloadKeyTimeTaken[] = "TimeTaken";
inline constexpr char PVAnalyticsEventPayloadKeyTimeExpected[] = "TimeExpected";
inline constexpr char PVAnalyticsEventPayloadKeyPreferredTransferMode[] = "PreferredTransferMode";
inline constexpr char PVAnalyticsEventPayloadKeyWireThroughput[] = "WireThroughput";
inline constexpr char PVAnalyticsEventPayloadKeyWireThroughputExpected[] = "WireThroughputExpected";
inline constexpr char PVAnalyticsEventPayloadKeyOverallThroughput[] = "OverallThroughput";

} // namespace portavo
