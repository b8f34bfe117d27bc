// The host tests' stand-in for the processor's system registers.
#include "cpu_regs.h"

fake_cpu_register_values fake_cpu_registers = {PSR_MODE_SVC, 0, 0, ID_MMFR0_VMSA_LPAE};
