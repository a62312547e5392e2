/*
 * Named parameter ids of the Lu driver library (LU_PARAM_*), made from its one table of
 * parameters (ParamTable.inc), where each id is listed with its name, type, range and
 * the objects that answer it. Included by Lumagrab.h; C and C++.
 *
 * An indexed parameter's element k answers at id + k (the low 14 bits); a qualified one
 * at id + LU_QUALIFIER_*.
 */
#ifndef LUMAGRAB_LUMAGRAB_PARAMS_H
#define LUMAGRAB_LUMAGRAB_PARAMS_H

#include <stdint.h>

#define LU_PARAM_ITEMS(...)
#define LU_PARAM_MASK(...)
#define LU_PARAM_ALSO(...)

#ifdef __cplusplus
#define LU_PARAM(symbol, id, ...) constexpr uint32_t LU_PARAM_##symbol = id;
#include "Lumagrab/ParamTable.inc"
/* microseconds, high 32 bits: element 1 of the time stamp */
constexpr uint32_t LU_PARAM_TIMESTAMP_HIGH = LU_PARAM_TIMESTAMP_LOW + 1;
#else
#define LU_PARAM(symbol, id, ...) LU_PARAM_##symbol = id,
enum LuParamId {
#include "Lumagrab/ParamTable.inc"
    LU_PARAM_TIMESTAMP_HIGH = LU_PARAM_TIMESTAMP_LOW + 1
};
#endif

#undef LU_PARAM
#undef LU_PARAM_ALSO
#undef LU_PARAM_MASK
#undef LU_PARAM_ITEMS

#endif /* LUMAGRAB_LUMAGRAB_PARAMS_H */
