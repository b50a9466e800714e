import { invoke } from '../shell/bridge';
import type { CategoryRow } from './text';

// What the core answers for the History view.

export interface CorrectionRow {
  id: number;
  original: string;
  corrected: string;
  perceived: string;
  confidence: number | null;
  createdAt: string;
}

export interface CorrectionError {
  originalFragment: string;
  fixedFragment: string;
  category: string;
  explanation: string;
}

export interface VocabularyVariant {
  text?: string;
  note?: string;
  formality?: string;
}

export interface SavedEntry {
  id: number;
  queryText: string;
  translation: string;
  targetLang: string;
  context: Record<string, unknown> | null;
  createdAt: string;
  legacy: boolean;
}

export interface HistoryLists {
  profileId: number | null;
  corrections: CorrectionRow[];
  categories: CategoryRow[];
  vocabulary: SavedEntry[];
}

export interface LearningUnit {
  text: string;
  meaning: string;
  example?: string;
  exampleTranslation?: string;
}

export interface LearningUnitOwner {
  profileId: number;
  targetLang: string;
  meaningLang: string;
}

export interface UnitCheck {
  ok: boolean;
  unit?: LearningUnit;
  reason?: string;
  face?: string;
}

export interface BulkAddSummary {
  saved: number;
  duplicates: number;
  empty: number;
  failed: number;
}

export const historyApi = {
  lists: () => invoke<HistoryLists>('history_lists'),
  correctionErrors: (id: number) => invoke<CorrectionError[]>('history_correction_errors', { id }),
  checkUnit: (unit: LearningUnit, owner: LearningUnitOwner) =>
    invoke<UnitCheck>('history_check_unit', { unit, targetLang: owner.targetLang, meaningLang: owner.meaningLang }),
  beginRepair: () => invoke<{ repairId: number; owner: LearningUnitOwner } | null>('history_repair_begin'),
  saveRepair: (repairId: number, unit: LearningUnit) =>
    invoke<{ status: 'saved' | 'saved-elsewhere' | 'stale' }>('history_repair_save', { repairId, unit }),
  bulkAdd: (items: string[]) => invoke<{ summary?: BulkAddSummary; errorKey?: string }>('bulk_add', { items }),
};
