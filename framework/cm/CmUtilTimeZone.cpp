/*
 * Keeps the numbered table of time zones with their standard offsets and answers lookups by name
 * and by row number. cmUtilInitTimeZoneTable copies the constant rows into the public
 * cmTimeZoneTable, and the print, search and offset functions read that copy, so it has to run
 * before them. Until then names are not found and offsets come out as 0. The row number ties the
 * functions together: cmUtilFindTimeZoneRow returns one, cmUtilGetRelativeTime takes one, and
 * cmTimeZoneIdx holds the selected one, which the code here prints but does not change.
 */
#include <cstdint>
#include <cstring>

#include "cm/CmUtilTime.h"
#include "ulog/ULog.h"

// Static storage starts as zeros, so before the table is filled each name and offset is an empty
// text, not garbage. A zone has the same row number here as in ZONE_ROWS.
CmTimeZone cmTimeZoneTable[CM_TZ_ROW_COUNT];
// The start value is itself a valid row, Pacific/Midway, so 0 does not tell whether a zone has
// been selected yet.
int32_t cmTimeZoneIdx = 0;

namespace {

// The constant source of one public row, with pointers to literals instead of character arrays.
// The entries are filled by position, name first; both fields have the same type, so the compiler
// accepts an entry with the two swapped.
struct ZoneRow {
  // Compared character by character in lookups, so spelling and case matter. A name of more than
  // 64 characters would be cut in the public table and then not be found by its full spelling.
  const char* zoneName;
  // A sign, two digits, a colon and two digits, because zoneMinutes reads by position. "+9:00" has
  // five characters and would count as 0 minutes. Daylight-saving time is not part of it.
  const char* standardTime;
};

// Row order is the system's time-zone numbering; rows are never reordered.
const ZoneRow ZONE_ROWS[] = {
    {"Pacific/Midway", "-11:00"},  // 0
    {"Pacific/Niue", "-11:00"},
    {"Pacific/Pago_Pago", "-11:00"},
    {"America/Adak", "-10:00"},
    {"Pacific/Tahiti", "-10:00"},
    {"Pacific/Rarotonga", "-10:00"},
    {"Pacific/Honolulu", "-10:00"},
    {"Pacific/Johnston", "-10:00"},
    {"Pacific/Marquesas", "-09:30"},
    {"America/Juneau", "-09:00"},
    {"America/Nome", "-09:00"},  // 10
    {"America/Yakutat", "-09:00"},
    {"Pacific/Gambier", "-09:00"},
    {"America/Anchorage", "-09:00"},
    {"America/Santa_Isabel", "-08:00"},
    {"America/Los_Angeles", "-08:00"},
    {"America/Tijuana", "-08:00"},
    {"America/Whitehorse", "-08:00"},
    {"America/Vancouver", "-08:00"},
    {"America/Dawson", "-08:00"},
    {"Pacific/Pitcairn", "-08:00"},  // 20
    {"America/Shiprock", "-07:00"},
    {"America/Phoenix", "-07:00"},
    {"America/Inuvik", "-07:00"},
    {"America/Hermosillo", "-07:00"},
    {"America/Chihuahua", "-07:00"},
    {"America/Boise", "-07:00"},
    {"America/Ojinaga", "-07:00"},
    {"America/Mazatlan", "-07:00"},
    {"America/Edmonton", "-07:00"},
    {"America/Cambridge_Bay", "-07:00"},  // 30
    {"America/Denver", "-07:00"},
    {"America/Yellowknife", "-07:00"},
    {"America/Dawson_Creek", "-07:00"},
    {"America/Rainy_River", "-06:00"},
    {"America/Regina", "-06:00"},
    {"America/Swift_Current", "-06:00"},
    {"America/Matamoros", "-06:00"},
    {"America/Felipe_Carrillo", "-06:00"},
    {"America/Monterrey", "-06:00"},
    {"America/Managua", "-06:00"},  // 40
    {"America/Mexico_City", "-06:00"},
    {"America/Cancun", "-06:00"},
    {"America/Chicago", "-06:00"},
    {"America/Merida", "-06:00"},
    {"America/Menominee", "-06:00"},
    {"America/Indiana/Knox", "-06:00"},
    {"America/Winnipeg", "-06:00"},
    {"America/Rankin_Inlet", "-06:00"},
    {"America/Belize", "-06:00"},
    {"Pacific/Easter", "-06:00"},  // 50
    {"America/Costa_Rica", "-06:00"},
    {"Pacific/Galapagos", "-06:00"},
    {"America/Guatemala", "-06:00"},
    {"America/Tegucigalpa", "-06:00"},
    {"America/El_Salvador", "-06:00"},
    {"America/Indiana/Tell_City", "-06:00"},
    {"America/North_Dakota/New_Salem", "-06:00"},
    {"America/North_Dakota/Center", "-06:00"},
    {"America/Indiana/Vincennes", "-05:00"},
    {"America/Indiana/Marengo", "-05:00"},  // 60
    {"America/Indiana/Petersburg", "-05:00"},
    {"America/Indiana/Winamac", "-05:00"},
    {"America/Grand_Turk", "-05:00"},
    {"America/Nassau", "-05:00"},
    {"America/Havana", "-05:00"},
    {"America/Guayaquil", "-05:00"},
    {"America/Bogota", "-05:00"},
    {"America/Port-au-Prince", "-05:00"},
    {"America/Jamaica", "-05:00"},
    {"America/Indiana/Indianapolis", "-05:00"},  // 70
    {"America/Kentucky/Louisville", "-05:00"},
    {"America/Cayman", "-05:00"},
    {"America/New_York", "-05:00"},
    {"America/Detroit", "-05:00"},
    {"America/Indiana/Vevay", "-05:00"},
    {"America/Kentucky/Monticello", "-05:00"},
    {"America/Lima", "-05:00"},
    {"America/Panama", "-05:00"},
    {"America/Resolute", "-05:00"},
    {"America/Atikokan", "-05:00"},  // 80
    {"America/Montreal", "-05:00"},
    {"America/Toronto", "-05:00"},
    {"America/Nipigon", "-05:00"},
    {"America/Thunder_Bay", "-05:00"},
    {"America/Pangnirtung", "-05:00"},
    {"America/Iqaluit", "-05:00"},
    {"America/Caracas", "-04:30"},
    {"Atlantic/Stanley", "-03:00"},
    {"America/St_Thomas", "-04:00"},
    {"America/Anguilla", "-04:00"},  // 90
    {"America/Manaus", "-04:00"},
    {"America/Boa_Vista", "-04:00"},
    {"America/Porto_Velho", "-04:00"},
    {"America/Cuiaba", "-04:00"},
    {"America/Campo_Grande", "-04:00"},
    {"America/La_Paz", "-04:00"},
    {"Atlantic/Bermuda", "-04:00"},
    {"America/St_Barthelemy", "-04:00"},
    {"America/Blanc-Sablon", "-04:00"},
    {"America/Goose_Bay", "-04:00"},  // 100
    {"America/Moncton", "-04:00"},
    {"America/Glace_Bay", "-04:00"},
    {"America/Halifax", "-04:00"},
    {"America/Eirunepe", "-04:00"},
    {"America/Rio_Branco", "-04:00"},
    {"America/Asuncion", "-04:00"},
    {"America/Puerto_Rico", "-04:00"},
    {"America/St_Lucia", "-04:00"},
    {"America/St_Kitts", "-04:00"},
    {"America/Marigot", "-04:00"},  // 110
    {"America/Montserrat", "-04:00"},
    {"America/Martinique", "-04:00"},
    {"America/Port_of_Spain", "-04:00"},
    {"America/St_Vincent", "-04:00"},
    {"Antarctica/Palmer", "-04:00"},
    {"America/Antigua", "-04:00"},
    {"America/Aruba", "-04:00"},
    {"America/Barbados", "-04:00"},
    {"America/Santo_Domingo", "-04:00"},
    {"America/Dominica", "-04:00"},  // 120
    {"America/Santiago", "-04:00"},
    {"America/Guadeloupe", "-04:00"},
    {"America/Thule", "-04:00"},
    {"America/Grenada", "-04:00"},
    {"America/Guyana", "-04:00"},
    {"America/Tortola", "-04:00"},
    {"America/Curacao", "-04:00"},
    {"America/St_Johns", "-03:30"},
    {"America/Cayenne", "-03:00"},
    {"America/Godthab", "-03:00"},  // 130
    {"America/Argentina/San_Juan", "-03:00"},
    {"America/Argentina/Mendoza", "-03:00"},
    {"America/Argentina/La_Rioja", "-03:00"},
    {"America/Argentina/Ushuaia", "-03:00"},
    {"America/Argentina/Rio_Gallegos", "-03:00"},
    {"America/Argentina/San_Luis", "-03:00"},
    {"Antarctica/Rothera", "-03:00"},
    {"America/Argentina/Buenos_Aires", "-03:00"},
    {"America/Argentina/Cordoba", "-03:00"},
    {"America/Miquelon", "-03:00"},  // 140
    {"America/Argentina/Tucuman", "-03:00"},
    {"America/Argentina/Jujuy", "-03:00"},
    {"America/Argentina/Salta", "-03:00"},
    {"America/Santarem", "-03:00"},
    {"America/Sao_Paulo", "-03:00"},
    {"America/Argentina/Catamarca", "-03:00"},
    {"America/Fortaleza", "-03:00"},
    {"America/Recife", "-03:00"},
    {"America/Belem", "-03:00"},
    {"America/Maceio", "-03:00"},  // 150
    {"America/Araguaina", "-03:00"},
    {"America/Bahia", "-03:00"},
    {"America/Montevideo", "-03:00"},
    {"America/Paramaribo", "-03:00"},
    {"America/Noronha", "-02:00"},
    {"Atlantic/South_Georgia", "-02:00"},
    {"America/Scoresbysund", "-01:00"},
    {"Atlantic/Azores", "-01:00"},
    {"Atlantic/Cape_Verde", "-01:00"},
    {"Africa/Lome", "+00:00"},  // 160
    {"Africa/Sao_Tome", "+00:00"},
    {"Africa/Dakar", "+00:00"},
    {"Europe/Lisbon", "+00:00"},
    {"Atlantic/Madeira", "+00:00"},
    {"Africa/Nouakchott", "+00:00"},
    {"Africa/Casablanca", "+00:00"},
    {"Africa/Bamako", "+00:00"},
    {"Africa/Monrovia", "+00:00"},
    {"Europe/Guernsey", "+00:00"},
    {"Atlantic/Faroe", "+00:00"},  // 170
    {"Europe/London", "+00:00"},
    {"Africa/Bissau", "+00:00"},
    {"America/Danmarkshavn", "+00:00"},
    {"Africa/Banjul", "+00:00"},
    {"Africa/Accra", "+00:00"},
    {"Europe/Isle_of_Man", "+00:00"},
    {"Europe/Dublin", "+00:00"},
    {"Atlantic/Reykjavik", "+00:00"},
    {"Europe/Jersey", "+00:00"},
    {"Atlantic/St_Helena", "+00:00"},  // 180
    {"Africa/Freetown", "+00:00"},
    {"Antarctica/Vostok", "+00:00"},
    {"Africa/Ouagadougou", "+00:00"},
    {"Atlantic/Canary", "+00:00"},
    {"Africa/El_Aaiun", "+00:00"},
    {"Africa/Abidjan", "+00:00"},
    {"Africa/Conakry", "+00:00"},
    {"Europe/Belgrade", "+01:00"},
    {"Europe/Warsaw", "+01:00"},
    {"Africa/Windhoek", "+01:00"},  // 190
    {"Africa/Lagos", "+01:00"},
    {"Africa/Niamey", "+01:00"},
    {"Europe/Oslo", "+01:00"},
    {"Europe/Amsterdam", "+01:00"},
    {"Europe/Luxembourg", "+01:00"},
    {"Europe/Vaduz", "+01:00"},
    {"Europe/Skopje", "+01:00"},
    {"Europe/San_Marino", "+01:00"},
    {"Africa/Tunis", "+01:00"},
    {"Europe/Malta", "+01:00"},  // 200
    {"Europe/Podgorica", "+01:00"},
    {"Europe/Monaco", "+01:00"},
    {"Europe/Rome", "+01:00"},
    {"Europe/Budapest", "+01:00"},
    {"Europe/Zagreb", "+01:00"},
    {"Europe/Gibraltar", "+01:00"},
    {"Europe/Paris", "+01:00"},
    {"Africa/Libreville", "+01:00"},
    {"Africa/Malabo", "+01:00"},
    {"Africa/Douala", "+01:00"},  // 210
    {"Europe/Zurich", "+01:00"},
    {"Africa/Brazzaville", "+01:00"},
    {"Africa/Kinshasa", "+01:00"},
    {"Africa/Bangui", "+01:00"},
    {"Africa/Algiers", "+01:00"},
    {"Europe/Berlin", "+01:00"},
    {"Europe/Copenhagen", "+01:00"},
    {"Europe/Bratislava", "+01:00"},
    {"Europe/Ljubljana", "+01:00"},
    {"Arctic/Longyearbyen", "+01:00"},  // 220
    {"Europe/Vatican", "+01:00"},
    {"Africa/Porto-Novo", "+01:00"},
    {"Europe/Brussels", "+01:00"},
    {"Europe/Tirane", "+01:00"},
    {"Europe/Andorra", "+01:00"},
    {"Africa/Luanda", "+01:00"},
    {"Europe/Vienna", "+01:00"},
    {"Europe/Sarajevo", "+01:00"},
    {"Africa/Ceuta", "+01:00"},
    {"Europe/Madrid", "+01:00"},  // 230
    {"Europe/Stockholm", "+01:00"},
    {"Africa/Ndjamena", "+01:00"},
    {"Europe/Prague", "+01:00"},
    {"Africa/Lubumbashi", "+02:00"},
    {"Asia/Nicosia", "+02:00"},
    {"Europe/Tallinn", "+02:00"},
    {"Africa/Cairo", "+02:00"},
    {"Europe/Helsinki", "+02:00"},
    {"Europe/Mariehamn", "+02:00"},
    {"Africa/Bujumbura", "+02:00"},  // 240
    {"Europe/Sofia", "+02:00"},
    {"Europe/Athens", "+02:00"},
    {"Asia/Jerusalem", "+02:00"},
    {"Asia/Amman", "+02:00"},
    {"Africa/Harare", "+02:00"},
    {"Africa/Tripoli", "+02:00"},
    {"Europe/Riga", "+02:00"},
    {"Africa/Maputo", "+02:00"},
    {"Asia/Gaza", "+02:00"},
    {"Europe/Bucharest", "+02:00"},  // 250
    {"Africa/Gaborone", "+02:00"},
    {"Asia/Beirut", "+02:00"},
    {"Africa/Maseru", "+02:00"},
    {"Europe/Vilnius", "+02:00"},
    {"Africa/Lusaka", "+02:00"},
    {"Africa/Johannesburg", "+02:00"},
    {"Europe/Simferopol", "+02:00"},
    {"Europe/Zaporozhye", "+02:00"},
    {"Europe/Uzhgorod", "+02:00"},
    {"Africa/Kigali", "+02:00"},  // 260
    {"Asia/Damascus", "+02:00"},
    {"Africa/Mbabane", "+02:00"},
    {"Europe/Istanbul", "+02:00"},
    {"Europe/Kiev", "+02:00"},
    {"Africa/Blantyre", "+02:00"},
    {"Europe/Chisinau", "+02:00"},
    {"Indian/Mayotte", "+03:00"},
    {"Indian/Antananarivo", "+03:00"},
    {"Africa/Dar_es_Salaam", "+03:00"},
    {"Africa/Juba", "+03:00"},  // 270
    {"Africa/Mogadishu", "+03:00"},
    {"Asia/Riyadh", "+03:00"},
    {"Africa/Khartoum", "+03:00"},
    {"Indian/Comoro", "+03:00"},
    {"Asia/Qatar", "+03:00"},
    {"Europe/Kaliningrad", "+03:00"},
    {"Europe/Minsk", "+03:00"},
    {"Asia/Bahrain", "+03:00"},
    {"Antarctica/Syowa", "+03:00"},
    {"Africa/Addis_Ababa", "+03:00"},  // 280
    {"Africa/Asmara", "+03:00"},
    {"Africa/Djibouti", "+03:00"},
    {"Asia/Baghdad", "+03:00"},
    {"Africa/Nairobi", "+03:00"},
    {"Africa/Kampala", "+03:00"},
    {"Asia/Aden", "+03:00"},
    {"Asia/Kuwait", "+03:00"},
    {"Asia/Tehran", "+03:30"},
    {"Indian/Mauritius", "+04:00"},
    {"Asia/Tbilisi", "+04:00"},  // 290
    {"Asia/Muscat", "+04:00"},
    {"Asia/Baku", "+04:00"},
    {"Asia/Yerevan", "+04:00"},
    {"Europe/Samara", "+04:00"},
    {"Indian/Mahe", "+04:00"},
    {"Asia/Dubai", "+04:00"},
    {"Europe/Volgograd", "+04:00"},
    {"Europe/Moscow", "+04:00"},
    {"Indian/Reunion", "+04:00"},
    {"Asia/Kabul", "+04:30"},  // 300
    {"Asia/Samarkand", "+05:00"},
    {"Asia/Tashkent", "+05:00"},
    {"Asia/Dushanbe", "+05:00"},
    {"Indian/Kerguelen", "+05:00"},
    {"Asia/Ashgabat", "+05:00"},
    {"Asia/Aqtobe", "+05:00"},
    {"Asia/Aqtau", "+05:00"},
    {"Asia/Oral", "+05:00"},
    {"Asia/Karachi", "+05:00"},
    {"Indian/Maldives", "+05:00"},  // 310
    {"Asia/Colombo", "+05:30"},
    {"Asia/Kolkata", "+05:30"},
    {"Asia/Kathmandu", "+05:45"},
    {"Asia/Bishkek", "+06:00"},
    {"Indian/Chagos", "+06:00"},
    {"Antarctica/Mawson", "+06:00"},
    {"Asia/Thimphu", "+06:00"},
    {"Asia/Almaty", "+06:00"},
    {"Asia/Yekaterinburg", "+06:00"},
    {"Asia/Dhaka", "+06:00"},  // 320
    {"Asia/Qyzylorda", "+06:00"},
    {"Asia/Rangoon", "+06:30"},
    {"Indian/Cocos", "+06:30"},
    {"Asia/Novokuznetsk", "+07:00"},
    {"Asia/Novosibirsk", "+07:00"},
    {"Asia/Omsk", "+07:00"},
    {"Asia/Ho_Chi_Minh", "+07:00"},
    {"Antarctica/Davis", "+07:00"},
    {"Asia/Vientiane", "+07:00"},
    {"Asia/Bangkok", "+07:00"},  // 330
    {"Asia/Hovd", "+07:00"},
    {"Asia/Phnom_Penh", "+07:00"},
    {"Asia/Pontianak", "+07:00"},
    {"Asia/Jakarta", "+07:00"},
    {"Indian/Christmas", "+07:00"},
    {"Asia/Chongqing", "+08:00"},
    {"Asia/Kashgar", "+08:00"},
    {"Asia/Makassar", "+08:00"},
    {"Asia/Brunei", "+08:00"},
    {"Antarctica/Casey", "+08:00"},  // 340
    {"Asia/Hong_Kong", "+08:00"},
    {"Asia/Harbin", "+08:00"},
    {"Asia/Urumqi", "+08:00"},
    {"Asia/Shanghai", "+08:00"},
    {"Asia/Singapore", "+08:00"},
    {"Asia/Taipei", "+08:00"},
    {"Asia/Krasnoyarsk", "+08:00"},
    {"Asia/Ulaanbaatar", "+08:00"},
    {"Asia/Manila", "+08:00"},
    {"Asia/Kuching", "+08:00"},  // 350
    {"Asia/Kuala_Lumpur", "+08:00"},
    {"Australia/Perth", "+08:00"},
    {"Asia/Choibalsan", "+08:00"},
    {"Asia/Macau", "+08:00"},
    {"Australia/Eucla", "+08:45"},
    {"Asia/Tokyo", "+09:00"},
    {"Asia/Jayapura", "+09:00"},
    {"Pacific/Palau", "+09:00"},
    {"Asia/Pyongyang", "+09:00"},
    {"Asia/Seoul", "+09:00"},  // 360
    {"Asia/Dili", "+09:00"},
    {"Asia/Irkutsk", "+09:00"},
    {"Australia/Darwin", "+09:30"},
    {"Australia/Adelaide", "+09:30"},
    {"Australia/Broken_Hill", "+09:30"},
    {"Pacific/Guam", "+10:00"},
    {"Australia/Hobart", "+10:00"},
    {"Australia/Currie", "+10:00"},
    {"Pacific/Truk", "+10:00"},
    {"Asia/Yakutsk", "+10:00"},  // 370
    {"Antarctica/DumontDUrville", "+10:00"},
    {"Pacific/Port_Moresby", "+10:00"},
    {"Pacific/Saipan", "+10:00"},
    {"Australia/Brisbane", "+10:00"},
    {"Australia/Sydney", "+10:00"},
    {"Australia/Lindeman", "+10:00"},
    {"Australia/Melbourne", "+10:00"},
    {"Australia/Lord_Howe", "+10:30"},
    {"Pacific/Noumea", "+11:00"},
    {"Pacific/Guadalcanal", "+11:00"},  // 380
    {"Pacific/Efate", "+11:00"},
    {"Pacific/Ponape", "+11:00"},
    {"Pacific/Kosrae", "+11:00"},
    {"Asia/Sakhalin", "+11:00"},
    {"Asia/Vladivostok", "+11:00"},
    {"Pacific/Norfolk", "+11:30"},
    {"Antarctica/South_Pole", "+12:00"},
    {"Antarctica/McMurdo", "+12:00"},
    {"Pacific/Nauru", "+12:00"},
    {"Pacific/Auckland", "+12:00"},  // 390
    {"Pacific/Tarawa", "+12:00"},
    {"Pacific/Majuro", "+12:00"},
    {"Pacific/Funafuti", "+12:00"},
    {"Asia/Kamchatka", "+12:00"},
    {"Asia/Magadan", "+12:00"},
    {"Asia/Anadyr", "+12:00"},
    {"Pacific/Wake", "+12:00"},
    {"Pacific/Fiji", "+12:00"},
    {"Pacific/Wallis", "+12:00"},
    {"Pacific/Kwajalein", "+12:00"},  // 400
    {"Pacific/Chatham", "+12:45"},
    {"Pacific/Enderbury", "+13:00"},
    {"Pacific/Apia", "+13:00"},
    {"Pacific/Tongatapu", "+13:00"},
    {"Pacific/Fakaofo", "+14:00"},
    {"Pacific/Kiritimati", "+14:00"},
};
// ZONE_ROWS takes its size from its entries, while the loops run to CM_TZ_ROW_COUNT. This stops
// the build when a row is added or dropped without changing the constant. It does not notice rows
// that changed places, which would silently give zones other numbers.
static_assert(sizeof ZONE_ROWS / sizeof ZONE_ROWS[0] == CM_TZ_ROW_COUNT, "one entry per row");

// Copies a text into a buffer of cap bytes, cutting it if needed and ending it with a NUL. cap
// must be at least 1, because cap - 1 would wrap around for 0; the callers pass the fixed array
// sizes.
void zoneCopy(char* to, size_t cap, const char* from) {
  // One byte is held back for the NUL. "+09:00" with a cap of 19 gives 6, while a text of 30
  // characters would give 18.
  size_t len = strnlen(from, cap - 1);
  memcpy(to, from, len);
  // len is at most cap - 1, so this stays inside the buffer. Bytes behind the NUL keep their old
  // contents.
  to[len] = '\0';
}

}  // namespace

// Fills the public table from the constant rows. A repeated call writes the same texts again and
// restores a row that was changed in between; the selected row in cmTimeZoneIdx is left alone.
void cmUtilInitTimeZoneTable() {
  for (int row = 0; row < CM_TZ_ROW_COUNT; ++row) {
    // The same row number on both sides is what makes a position in ZONE_ROWS the zone's number
    // for the rest of the system.
    zoneCopy(cmTimeZoneTable[row].standardTime, CM_TZ_OFFSET_SIZE, ZONE_ROWS[row].standardTime);
    zoneCopy(cmTimeZoneTable[row].zoneName, CM_TZ_NAME_SIZE, ZONE_ROWS[row].zoneName);
  }
}

// Logs the public copy, one line per row, so a table not yet filled shows empty brackets. The
// number printed is counted from 1 and is one more than the index used elsewhere: Asia/Seoul has
// index 360 and appears as 361.
void cmUtilPrintTimeZoneTable() {
  for (int row = 0; row < CM_TZ_ROW_COUNT; ++row)
    ULOG(ULOG_INFO, ULOG_CAT_APP, "%2d : StandardTime[%s] TimeZone[%s]", row + 1, cmTimeZoneTable[row].standardTime,
         cmTimeZoneTable[row].zoneName);
}

// Logs the selected row. The number is the index itself, counted from 0, and so is one less than
// the one cmUtilPrintTimeZoneTable shows for the same zone.
void cmUtilPrintTimeZoneIdx() {
  // cmTimeZoneIdx is a public variable that other code can set, so it is checked before it is used
  // as an index. Valid rows are 0 to 406.
  if (cmTimeZoneIdx < 0 || cmTimeZoneIdx >= CM_TZ_ROW_COUNT) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[cmUtilGetTimeZoneIdx] Index[%2d] out of range 0-%d", cmTimeZoneIdx,
         CM_TZ_ROW_COUNT - 1);
    return;
  }
  // A reference into the public table, not a copy; the log line shows what the row holds at this
  // moment.
  const CmTimeZone& zone = cmTimeZoneTable[cmTimeZoneIdx];
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "[cmUtilGetTimeZoneIdx] Index[%2d] : TimeZone[%s] StandardTime[%s]", cmTimeZoneIdx,
       zone.zoneName, zone.standardTime);
}

// Searches from row 0 and returns the first exact match, so "Europe/London" gives 171, the value
// of CM_TZ_LONDON. Other case or a trailing blank gives -1. The result is just returned: selecting
// the zone by storing it in cmTimeZoneIdx is up to the caller.
int32_t cmUtilFindTimeZoneRow(const char* zone) {
  // An empty zone would match every row of a table not yet filled.
  if (zone == nullptr || zone[0] == '\0') return -1;
  // The rows are ordered by their numbering and not by name, so a binary search is not possible.
  // If a name stood in two rows, the lower number would win.
  for (int32_t row = 0; row < CM_TZ_ROW_COUNT; ++row)
    if (strcmp(cmTimeZoneTable[row].zoneName, zone) == 0) return row;
  // -1 lies outside the row numbers, so it cannot be confused with row 0. No log line is written
  // for an unknown zone.
  return -1;
}

namespace {

// Two decimal digits at text[0] and text[1]; -1 when either is missing.
int32_t zoneTwoDigits(const char* text) {
  // The order of the tests matters: if text[0] is the NUL, the first comparison already succeeds
  // and text[1], which may lie beyond the text, is not read.
  if (text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return -1;
  // Subtracting '0' turns a digit character into its value, so "45" gives 4 * 10 + 5 = 45. Results
  // run from 0 to 99, which leaves -1 free for the failure.
  return (text[0] - '0') * 10 + (text[1] - '0');
}

// Minutes of a "+HH:MM" text; 0 for an empty or malformed one.
int32_t zoneMinutes(const char* offset) {
  // The length is tested first, so that positions 3 to 5 exist when they are read. The empty
  // offset of an unfilled row ends here with 0. Characters after the sixth are not looked at.
  if (strlen(offset) < 6 || offset[3] != ':') return 0;
  // Position 1 skips the sign; the minutes start at position 4, behind the colon.
  int32_t hours = zoneTwoDigits(offset + 1);
  int32_t minutes = zoneTwoDigits(offset + 4);
  // One bad half discards the other as well, so a damaged text gives 0 and not a partly right
  // offset. The caller cannot tell this 0 from that of "+00:00".
  if (hours < 0 || minutes < 0) return 0;
  // The sign covers the minutes too: "-03:30" gives -180 - 30 = -210, whereas negating the hours
  // alone would give -150. "+05:45" gives 300 + 45 = 345. A first character other than '+' is
  // taken as a minus.
  return offset[0] == '+' ? hours * 60 + minutes : -(hours * 60) - minutes;
}

}  // namespace

// Turns a row number into minutes ahead of UTC, negative to the west: row 360, Asia/Seoul, gives
// 540. It is the standard offset whatever the date, so Europe/London gives 0 in summer as well.
int32_t cmUtilGetRelativeTime(int32_t row) {
  // Also catches the -1 of a failed cmUtilFindTimeZoneRow, so that result can be passed on
  // directly; it ends in a log line and 0.
  if (row < 0 || row >= CM_TZ_ROW_COUNT) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[cmUtilGetRelativeTime] index[%d] out of range 0-%d", row, CM_TZ_ROW_COUNT - 1);
    // The same value as for a zone at UTC, so a caller that must tell the two apart has to check
    // the row itself.
    return 0;
  }
  // Parsed from the public table on each call, not remembered, so it follows the table's current
  // contents. With the rows above the result lies between -660 for "-11:00" and 840 for "+14:00".
  int32_t relativeTime = zoneMinutes(cmTimeZoneTable[row].standardTime);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[cmUtilGetRelativeTime] relativeTime[%d]", relativeTime);
  return relativeTime;
}
