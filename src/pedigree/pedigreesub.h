// The sub-pedigree module (PEDIGREESUB) in one include: generation order,
// renumbering, sub-pedigrees and their clock, the inbreeding methods and their
// driver, the tabular relationships and Colleau's products. The pedigree with
// metafounders (mf_pedigree.h) is a module of its own.
#pragma once

#include "pedigree/colleau_products.h"
#include "pedigree/generation_order.h"
#include "pedigree/inbreeding_driver.h"
#include "pedigree/inbreeding_hybrid.h"
#include "pedigree/inbreeding_linked_list.h"
#include "pedigree/inbreeding_ml.h"
#include "pedigree/inbreeding_modified.h"
#include "pedigree/mf_inbreeding.h"
#include "pedigree/renumber.h"
#include "pedigree/subpedigree.h"
#include "pedigree/tabular_relationship.h"
