// Every header of the hardware contract, compiled with nothing on the include path but
// the contract itself and platform/common: a header that reaches further does not build.
#include <chips/BlockWriteRegisters.h>
#include <chips/BusBridgeRegisters.h>
#include <chips/IsspRegisters.h>
#include <chips/OneWireRegisters.h>
#include <chips/SerialEepromRegisters.h>
#include <chips/SpiFlashRegisters.h>
#include <chips/UartRegisters.h>
#include <ferrox2g/Ferrox2gRegisters.h>
#include <ferrox2g/Ferrox2gRequests.h>
#include <ferrox2g/RequestRules.h>
#include <lumaproto/BoardProtocol.h>
#include <pciids/PciIds.h>
#include <testboard/TestBoardRegisters.h>
#include <testboard/TestBoardRequests.h>
#include <videobridge/RequestRules.h>
#include <videobridge/VideoBridgeRegisters.h>
#include <videobridge/VideoBridgeRequests.h>
