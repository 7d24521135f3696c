# Run with cmake -P: copies IN to OUT with every "@KAVELNOR_VENDOR_HOST@" replaced by HOST.
file(READ ${IN} text)
string(REPLACE "@KAVELNOR_VENDOR_HOST@" "${HOST}" text "${text}")
file(WRITE ${OUT} "${text}")
