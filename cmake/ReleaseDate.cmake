# SPDX-License-Identifier: BSD-2-Clause
# The release date, given once as YYYY-MM-DD in LNFIX_RELEASE_DATE, in the
# two forms the documents want: LNFIX_RELEASE_DATE_MAN for the manual page
# ("December 18, 2026") and LNFIX_RELEASE_DATE_RFC2822 for the changelog
# ("Fri, 18 Dec 2026 00:00:00 +0000"); and as LNFIX_RELEASE_EPOCH, its
# midnight in seconds since 1970 (UTC), which stamps the packages.
if(NOT LNFIX_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
	message(FATAL_ERROR "LNFIX_RELEASE_DATE is not YYYY-MM-DD: ${LNFIX_RELEASE_DATE}")
endif()
set(lnfix_year "${CMAKE_MATCH_1}")
set(lnfix_month "${CMAKE_MATCH_2}")
set(lnfix_day "${CMAKE_MATCH_3}")
# A leading zero would read as octal.
string(REGEX REPLACE "^0" "" lnfix_month "${lnfix_month}")
string(REGEX REPLACE "^0" "" lnfix_day "${lnfix_day}")
set(lnfix_months January February March April May June July August
	September October November December)
math(EXPR lnfix_index "${lnfix_month} - 1")
list(GET lnfix_months ${lnfix_index} lnfix_month_name)
string(SUBSTRING "${lnfix_month_name}" 0 3 lnfix_month_abbr)

# The day of the week (0 is Sunday), by Sakamoto's method.
set(lnfix_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
list(GET lnfix_offsets ${lnfix_index} lnfix_offset)
set(lnfix_y ${lnfix_year})
if(lnfix_month LESS 3)
	math(EXPR lnfix_y "${lnfix_y} - 1")
endif()
math(EXPR lnfix_weekday
	"(${lnfix_y} + ${lnfix_y} / 4 - ${lnfix_y} / 100 + ${lnfix_y} / 400 + ${lnfix_offset} + ${lnfix_day}) % 7")
set(lnfix_days Sun Mon Tue Wed Thu Fri Sat)
list(GET lnfix_days ${lnfix_weekday} lnfix_day_name)

set(LNFIX_RELEASE_DATE_MAN "${lnfix_month_name} ${lnfix_day}, ${lnfix_year}")
if(lnfix_day LESS 10)
	set(lnfix_day "0${lnfix_day}")
endif()
set(LNFIX_RELEASE_DATE_RFC2822
	"${lnfix_day_name}, ${lnfix_day} ${lnfix_month_abbr} ${lnfix_year} 00:00:00 +0000")

# Days since 1970-01-01 of a date in the proleptic Gregorian calendar, the
# year counted from March (lnfix_y, as above) so that a leap day ends it.
math(EXPR lnfix_era "${lnfix_y} / 400")
math(EXPR lnfix_yoe "${lnfix_y} - ${lnfix_era} * 400")
math(EXPR lnfix_doy "(153 * ((${lnfix_month} + 9) % 12) + 2) / 5 + ${lnfix_day} - 1")
math(EXPR lnfix_doe "${lnfix_yoe} * 365 + ${lnfix_yoe} / 4 - ${lnfix_yoe} / 100 + ${lnfix_doy}")
math(EXPR LNFIX_RELEASE_EPOCH "(${lnfix_era} * 146097 + ${lnfix_doe} - 719468) * 86400")
