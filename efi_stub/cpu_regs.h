// The system registers that the EFI stub reads. On the target these are single instructions; the host
// tests replace them by `fake_cpu_registers`, which a test sets before it runs the code under test.
#ifndef TOVRA_EFI_STUB_CPU_REGS_H
#define TOVRA_EFI_STUB_CPU_REGS_H

#include <stdint.h>

#include "arm.h"

// VMSA support field of ID_MMFR0 (bits 3:0), a signed 4-bit number; 5 and above mean the Long-
// descriptor translation table format (LPAE) is there.
#define ID_MMFR0_VMSA_MASK 0xf
#define ID_MMFR0_VMSA_LPAE 5

#pragma GCC visibility push(hidden)

#ifdef TOVRA_HOST

struct fake_cpu_register_values {
  uint32_t cpsr;
  uint32_t sctlr;
  uint32_t hsctlr;
  uint32_t id_mmfr0;
};
extern fake_cpu_register_values fake_cpu_registers;

inline uint32_t read_cpsr() { return fake_cpu_registers.cpsr; }
inline uint32_t read_sctlr() { return fake_cpu_registers.sctlr; }
inline uint32_t read_hsctlr() { return fake_cpu_registers.hsctlr; }
inline uint32_t read_id_mmfr0() { return fake_cpu_registers.id_mmfr0; }

#else

inline uint32_t read_cpsr() {
  uint32_t value;
  __asm__ volatile("mrs %0, cpsr" : "=r"(value));
  return value;
}

// SCTLR: p15, 0, c1, c0, 0.
inline uint32_t read_sctlr() {
  uint32_t value;
  __asm__ volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(value));
  return value;
}

// HSCTLR: p15, 4, c1, c0, 0; readable in HYP mode only.
inline uint32_t read_hsctlr() {
  uint32_t value;
  __asm__ volatile("mrc p15, 4, %0, c1, c0, 0" : "=r"(value));
  return value;
}

// ID_MMFR0: p15, 0, c0, c1, 4.
inline uint32_t read_id_mmfr0() {
  uint32_t value;
  __asm__ volatile("mrc p15, 0, %0, c0, c1, 4" : "=r"(value));
  return value;
}

#endif

// The control register of the mode the processor is in: HSCTLR in HYP mode, SCTLR otherwise.
inline bool in_hyp_mode(uint32_t cpsr) { return (cpsr & PSR_MODE_MASK) == PSR_MODE_HYP; }
inline uint32_t read_current_sctlr(uint32_t cpsr) { return in_hyp_mode(cpsr) ? read_hsctlr() : read_sctlr(); }

#pragma GCC visibility pop

#endif
