import { provide, seams } from '../app/seams';
import { FeedbackModal } from './FeedbackModal';
import { feedbackModalStore } from './feedbackModalStore';
import './feedback.css';

provide({ views: { FeedbackModal } });
// Views that offer a feedback row read this seam; it is filled whether or not the
// seam's declaration has reached this build yet.
Object.assign(seams, { openFeedback: () => feedbackModalStore.show() });
