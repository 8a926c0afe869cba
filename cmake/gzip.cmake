# SPDX-License-Identifier: BSD-2-Clause
# cmake -DIN=file -DOUT=file.gz -P gzip.cmake: compresses IN into OUT at
# the best ratio, with no name or time stamp in the header, so that the same
# input always gives the same bytes.
execute_process(COMMAND gzip -9nc "${IN}" OUTPUT_FILE "${OUT}"
	RESULT_VARIABLE status)
if(NOT status EQUAL 0)
	file(REMOVE "${OUT}")
	message(FATAL_ERROR "gzip ${IN}: ${status}")
endif()
